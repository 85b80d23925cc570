/*
 * Saves the outcome of a compile as a single file per key and plays it back into a run folder in
 * place of compiling. compile_key turns the compiler, its settings and the source into the entry's
 * name; keep writes the entry, gathering class files through append_classes, and restore parses
 * the same layout with EntryReader, so writer and parser have to change together. A file's
 * modification time doubles as its last-use mark: restore refreshes it, and evict, run at the end
 * of a successful keep, sorts by it. No lock is taken between runs; the rename in keep is what
 * hides half-written entries.
 */
#include "runner/class_cache.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "common/temp_base.hpp"
#include "common/unique_fd.hpp"
#include "runner/run_layout.hpp"

namespace tavelorn::runner {
namespace {

// Starts every entry and is hashed into every key as well, so changing this text along with the
// layout gives new keys and makes restore refuse the old entries.
constexpr std::string_view kEntryHeader = "tavelorn classes 1\n";
// The dot and the dash are no hexadecimal digits, so a temporary name never passes is_key: restore
// cannot open one, and evict can tell the two kinds apart.
constexpr std::string_view kTemporaryPrefix = ".new-";
// A temporary entry this old was left by a run that ended before it was renamed into place.
constexpr std::time_t kAbandonedSeconds = 3600;
constexpr std::size_t kKeyLength = 64;  // hexadecimal digits of a 32-byte hash
// How deep a class file may lie below the run folder: the folders of a package, and some more.
constexpr int kMaxDepth = 64;

// A key becomes a file name in the cache folder, so this also keeps slashes and dots out of the
// paths built from it. Capitals are refused because Hash::hex writes lower case.
bool is_key(std::string_view name) {
  return name.size() == kKeyLength && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

class Hash {
 public:
  // Hashes without a secret key. compile_key calls sodium_init before it makes a Hash, as
  // libsodium requires.
  Hash() { crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES); }
  // Each piece with its length ahead of it, so that no two different lists of pieces hash alike.
  void add(std::string_view piece) {
    // Without the lengths, the pieces "ab", "c" and "a", "bc" would feed the same bytes; with them
    // the first list starts with 2 and the second with 1.
    const std::uint64_t length = piece.size();
    crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(&length), sizeof length);
    crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  }
  void add(std::int64_t number) { add(std::to_string(number)); }
  // Finishes the state, so call it once, after the last add. Each byte gives two digits, high half
  // first: 0xa7 becomes "a7", and 32 bytes fill kKeyLength.
  std::string hex() {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash_final(&state_, digest, sizeof digest);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : digest) {
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 15]);
    }
    return out;
  }

 private:
  crypto_generichash_state state_{};
};

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Returns 0 or the errno. A write may take only part of the text: after 4 of 10 bytes, the loop
// goes on with the remaining 6.
int write_whole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

// The class files below `folder` (a descriptor of a folder of the run), by path relative to the run
// folder, appended to `entry`; false when they cannot all be read or grow past the entry's limit.
bool append_classes(int folder, const std::string& prefix, int depth, std::string& entry) {
  // The run folder is depth 0, so a folder at depth 64 is still read and one at 65 fails the whole
  // walk. Each level keeps its descriptor open while it recurses, so this bounds those too.
  if (depth > kMaxDepth) return false;
  std::vector<std::string> names;
  if (common::folder_names(folder, names) != 0) return false;
  // Folder order is arbitrary; sorting gives the same tree the same entry bytes.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat st {};
    // Links are not followed: a link is neither a folder nor a regular file here and is skipped
    // below. O_NOFOLLOW on the opens covers a name that turns into a link after this look.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      const common::UniqueFd sub(
          ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub || !append_classes(sub.get(), prefix + name + "/", depth + 1, entry)) return false;
      continue;
    }
    if (!S_ISREG(st.st_mode) || !name.ends_with(".class")) continue;
    // A name the entry's lines cannot hold is not kept (javac never writes one).
    if (name.find('\n') != std::string::npos) return false;
    // Tested before the bytes are allocated, and against the output already in the entry. The
    // "file" lines are not counted here, so keep checks the final size again.
    if (entry.size() + static_cast<std::size_t>(st.st_size) > kClassCacheEntryBytes) return false;
    const common::UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return false;
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      // A read of 0 means the file shrank since its size was taken; going on would leave zero
      // bytes in the class.
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    // A 420-byte class in folder p gives "file 420 p/Main.class", a line feed, then the raw bytes.
    // The length is what lets those bytes hold line feeds or anything else.
    entry += "file " + std::to_string(bytes.size()) + " " + prefix + name + "\n";
    entry += bytes;
  }
  return true;
}

// Reads an entry's parts in order.
class EntryReader {
 public:
  // Holds a view only: the text must outlive the reader and every piece it hands out.
  explicit EntryReader(std::string_view text) : text_(text) {}

  // A mismatch leaves the position alone, so restore can try "end" and then "file" at the same
  // place.
  bool take(std::string_view expected) {
    if (!text_.starts_with(expected)) return false;
    text_.remove_prefix(expected.size());
    return true;
  }
  // The rest of the line, its line feed passed over.
  std::optional<std::string_view> line() {
    const std::size_t end = text_.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view out = text_.substr(0, end);
    text_.remove_prefix(end + 1);
    return out;
  }
  std::optional<std::string_view> bytes(std::size_t count) {
    // substr would quietly return a shorter piece, so a cut-off entry has to be caught here.
    if (count > text_.size()) return std::nullopt;
    const std::string_view out = text_.substr(0, count);
    text_.remove_prefix(count);
    return out;
  }
  // "<word> <length>\n" and that many bytes.
  std::optional<std::string_view> block(std::string_view word) {
    if (!take(word)) return std::nullopt;
    const std::optional<std::string_view> length = line();
    std::size_t count = 0;
    if (!length || !parse(*length, count)) return std::nullopt;
    return bytes(count);
  }
  bool at_end() const { return text_.empty(); }

  template <class T>
  static bool parse(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so "12x" is refused by the test
    // on `end`; a number too large for T is refused through `error`.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
  }

 private:
  std::string_view text_;
};

struct Aged {
  std::int64_t used;
  std::string name;
};

// Removes the least recently used entries past the limit, and temporary entries abandoned long ago.
void evict(const std::string& cache) {
  const common::UniqueFd folder(::open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  std::vector<std::string> names;
  if (common::folder_names(folder.get(), names) != 0) return;
  std::vector<Aged> entries;
  std::vector<std::string> abandoned;
  const std::time_t now = std::time(nullptr);
  for (std::string& name : names) {
    struct stat st {};
    if (!is_key(name) && !name.starts_with(kTemporaryPrefix)) continue;
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (is_key(name)) {
      // The name is moved out here, so it must not be read again in this pass.
      entries.push_back({nanoseconds(st.st_mtim), std::move(name)});
    } else if (now - st.st_mtim.tv_sec > kAbandonedSeconds) {
      abandoned.push_back(std::move(name));
    }
  }
  // Done ahead of the count check, so that leftovers go even when the cache is not full.
  for (const std::string& name : abandoned) ::unlinkat(folder.get(), name.c_str(), 0);
  // Also keeps the unsigned subtraction in the loop below from wrapping. With 67 entries the loop
  // removes the 3 oldest.
  if (entries.size() <= kClassCacheEntries) return;
  std::sort(entries.begin(), entries.end(), [](const Aged& a, const Aged& b) { return a.used < b.used; });
  for (std::size_t i = 0; i < entries.size() - kClassCacheEntries; ++i) {
    ::unlinkat(folder.get(), entries[i].name.c_str(), 0);
  }
}

}  // namespace

std::optional<std::string> compile_key(const std::string& javac, const std::vector<std::string>& arguments,
                                       const process::Environment& environment, std::string_view source_path,
                                       std::string_view source) {
  if (sodium_init() < 0) return std::nullopt;
  // realpath does not search PATH: a bare name is resolved against the working folder. Its result
  // is allocated with malloc, hence the copy and the free.
  char* real = ::realpath(javac.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  const std::string resolved(real);
  std::free(real);
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return std::nullopt;

  Hash hash;
  hash.add(kEntryHeader);
  hash.add(javac);
  hash.add(resolved);
  hash.add(static_cast<std::int64_t>(st.st_dev));
  hash.add(static_cast<std::int64_t>(st.st_ino));
  hash.add(static_cast<std::int64_t>(st.st_size));
  hash.add(nanoseconds(st.st_mtim));
  hash.add(nanoseconds(st.st_ctim));
  // The count marks where the arguments end and the variables begin.
  hash.add(static_cast<std::int64_t>(arguments.size()));
  for (const std::string& argument : arguments) hash.add(argument);
  for (const std::string_view name : {"CLASSPATH", "JDK_JAVAC_OPTIONS", "JAVA_TOOL_OPTIONS"}) {
    const std::optional<std::string> value = environment.get(name);
    // The "=" separates a variable set to "unset" (hashed as "=unset") from a missing one, and an
    // empty value from both.
    hash.add(value ? "=" + *value : std::string("unset"));
  }
  hash.add(source_path);
  hash.add(source);
  return hash.hex();
}

ClassCache::ClassCache(std::string_view base) {
  common::TempPath made = common::ensure_private_folder(kClassCacheFolder, base);
  // On failure folder_ stays empty, which restore and keep test first.
  if (made.ok()) folder_ = std::move(made.path);
}

std::optional<ProcessOutput> ClassCache::restore(const std::string& key, const std::string& folder) const {
  if (folder_.empty() || !is_key(key)) return std::nullopt;
  const common::UniqueFd fd(::open((folder_ + "/" + key).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  // Looks at the open descriptor, not the path, so the file checked is the file read. keep writes
  // at most kClassCacheEntryBytes; twice that merely bounds the allocation below.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<std::uint64_t>(st.st_size) > 2 * kClassCacheEntryBytes) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }

  EntryReader reader(text);
  ProcessOutput output;
  std::int32_t code = 0;
  const std::optional<std::string_view> exit_line =
      reader.take(kEntryHeader) && reader.take("exit ") ? reader.line() : std::nullopt;
  if (!exit_line || !EntryReader::parse(*exit_line, code)) return std::nullopt;
  output.exit_code = code;
  const std::optional<std::string_view> out = reader.block("stdout ");
  const std::optional<std::string_view> err = out ? reader.block("stderr ") : std::nullopt;
  if (!err) return std::nullopt;
  // Copied, since the views point into `text`, which ends with this call.
  output.stdout_text = std::string(*out);
  output.stderr_text = std::string(*err);
  // Every file is checked before any is written: a damaged entry writes nothing.
  std::vector<std::pair<std::string_view, std::string_view>> files;
  while (!reader.take("end\n")) {
    if (!reader.take("file ")) return std::nullopt;
    const std::optional<std::string_view> head = reader.line();
    // Splits at the first blank only, so a path may hold blanks: "420 a b.class" gives 420 and "a
    // b.class".
    const std::size_t blank = head ? head->find(' ') : std::string_view::npos;
    std::size_t size = 0;
    if (blank == std::string_view::npos || !EntryReader::parse(head->substr(0, blank), size))
      return std::nullopt;
    const std::string_view path = head->substr(blank + 1);
    // The path comes from the entry and decides where write_run_file puts the bytes, so it is
    // checked before it is accepted.
    if (!is_run_file_path(path) || !path.ends_with(".class") || path.find('\\') != std::string_view::npos) {
      return std::nullopt;
    }
    const std::optional<std::string_view> bytes = reader.bytes(size);
    if (!bytes) return std::nullopt;
    files.emplace_back(path, *bytes);
  }
  if (!reader.at_end()) return std::nullopt;
  for (const auto& [path, bytes] : files) {
    if (write_run_file(folder, path, bytes) != 0) return std::nullopt;
  }
  // Used now: the last to go when the cache is full.
  ::futimens(fd.get(), nullptr);
  return output;
}

void ClassCache::keep(const std::string& key, const ProcessOutput& compiled,
                      const std::string& folder) const {
  // A negative exit code stands for a signal, as in ExitStatus::run_code: -9 for SIGKILL.
  if (folder_.empty() || !is_key(key) || compiled.start_error || compiled.timed_out || !compiled.exit_code ||
      *compiled.exit_code < 0) {
    return;
  }
  std::string entry(kEntryHeader);
  entry += "exit " + std::to_string(*compiled.exit_code) + "\n";
  entry += "stdout " + std::to_string(compiled.stdout_text.size()) + "\n" + compiled.stdout_text;
  entry += "stderr " + std::to_string(compiled.stderr_text.size()) + "\n" + compiled.stderr_text;
  // A compile that failed is kept as its output alone, so restoring it repeats the messages and
  // writes no classes.
  if (*compiled.exit_code == 0) {
    const common::UniqueFd run(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!run || !append_classes(run.get(), "", 0, entry)) return;
  }
  entry += "end\n";
  if (entry.size() > kClassCacheEntryBytes) return;

  // Made in the cache folder itself, because rename is atomic only within one file system.
  // mkostemp replaces the X's in place, so `temporary` then holds the real name.
  std::string temporary = folder_ + "/" + std::string(kTemporaryPrefix) + "XXXXXX";
  const common::UniqueFd out(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!out) return;
  // The rename is reached only after every byte was written; it replaces any entry already under
  // this key.
  if (write_whole(out.get(), entry) != 0 || ::rename(temporary.c_str(), (folder_ + "/" + key).c_str()) != 0) {
    ::unlink(temporary.c_str());
    return;
  }
  // Runs after the rename, so the new entry is counted too.
  evict(folder_);
}

}  // namespace tavelorn::runner
