// Writing a program's source file into its run folder.

#include "common/source_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.hpp"

namespace tavelorn::common {

int write_source(const std::string& folder, const std::string& name, std::string_view source) {
  // c_str() would end at the NUL and name a different, shorter file.
  if (name.find('\0') != std::string::npos) return EINVAL;
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  UniqueFd file(
      ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!file) return errno;
  while (!source.empty()) {
    // write() may take fewer bytes than asked: if 4 of 10 go out, the next round sends the
    // remaining 6.
    const ssize_t written = ::write(file.get(), source.data(), source.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    source.remove_prefix(static_cast<std::size_t>(written));
  }
  // Closed by hand because close() can report a late write error, which a destructor could not
  // return.
  if (::close(file.release()) != 0) return errno;
  return 0;
}

}  // namespace tavelorn::common
