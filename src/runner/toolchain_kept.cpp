#include "runner/toolchain_kept.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/unique_fd.hpp"
#include "runner/toolchain.hpp"

namespace tavelorn::runner {
namespace {

using common::Json;

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The file that PATH finds for `name`, as toolchain_grounds describes it.
Json found_file(std::string_view name, const std::optional<std::string>& path) {
  const process::PathSearch found = process::search_path(name, path);
  struct stat st {};
  if (found.error != 0 || ::stat(found.path.c_str(), &st) != 0) return nullptr;
  Json file = Json::object();
  file["location"] = found.path;
  file["device"] = static_cast<std::uint64_t>(st.st_dev);
  file["inode"] = static_cast<std::uint64_t>(st.st_ino);
  file["size"] = static_cast<std::int64_t>(st.st_size);
  file["modified"] = nanoseconds(st.st_mtim);
  file["changed"] = nanoseconds(st.st_ctim);
  return file;
}

int write_whole(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

}  // namespace

Json toolchain_grounds(const process::Environment& environment) {
  const std::optional<std::string> path = environment.get("PATH");
  Json tools = Json::object();
  for (const std::string_view candidate : kPythonCandidates)
    tools[std::string(candidate)] = found_file(candidate, path);
  for (const std::string_view tool : {"java", "javac"}) tools[std::string(tool)] = found_file(tool, path);
  Json grounds = Json::object();
  grounds["path"] = path ? Json(*path) : Json(nullptr);
  grounds["tools"] = std::move(tools);
  return grounds;
}

std::optional<ToolchainInfo> read_kept_toolchain(const std::string& file, const Json& grounds) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const Json kept = Json::parse(text, nullptr, false);
  if (!kept.is_object() || !kept.contains("grounds") || kept["grounds"] != grounds ||
      !kept.contains("toolchain")) {
    return std::nullopt;
  }
  try {
    return common::read_value<ToolchainInfo>(kept["toolchain"]);
  } catch (const common::ReadError&) {
    return std::nullopt;
  }
}

int keep_toolchain(const std::string& file, const Json& grounds, const ToolchainInfo& info) {
  const std::filesystem::path target(file);
  if (target.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(target.parent_path().parent_path(), ignored);
    if (::mkdir(target.parent_path().c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  Json kept = Json::object();
  kept["grounds"] = grounds;
  kept["toolchain"] = common::write_value(info);
  // Written beside the file and renamed over it: a start that reads it finds the old record or the
  // new one, never half of one. Not synced: a record lost with the computer's power costs the next start
  // a detection, and a wait on a busy disk here would hold every other task of the runtime.
  const std::string temp = file + ".tmp-" + std::to_string(::getpid());
  common::UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.valid()) return errno;
  int error = write_whole(out.get(), kept.dump());
  if (error == 0 && ::close(out.release()) != 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temp.c_str());
  return error;
}

}  // namespace tavelorn::runner
