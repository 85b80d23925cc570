#pragma once

// Classes compiled by one-shot runs, kept for the next runs of the same source with the same compiler:
// a check runs one program once for each of its tests, and only the first run compiles it.
//
// The cache is a folder "tavelorn-classes" in the runs' private temporary base, checked like the base
// itself (a real folder of this user that no one else may enter). Each entry is one file named by its
// key: the compiler's exit code and output, then every class file the compile left. An entry is
// written whole under a temporary name and renamed into place, so a run sees a whole entry or none;
// once opened, a run reads it whole even while another run replaces or removes it. The folder keeps at
// most kClassCacheEntries entries: the least recently used go first. A compile that ran out of time,
// did not start, was ended by a signal or left more than kClassCacheEntryBytes is not kept.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/environment.hpp"
#include "runner/process_runner.hpp"

namespace tavelorn::runner {

inline constexpr std::string_view kClassCacheFolder = "tavelorn-classes";
inline constexpr std::size_t kClassCacheEntries = 64;
inline constexpr std::size_t kClassCacheEntryBytes = 8u << 20;

// The key of one compile: a hash of the compiler (its path, the file that path leads to and that
// file's device, inode, size and times, so that a compiler replaced in place is another one), its
// arguments, the environment variables javac reads (CLASSPATH, JDK_JAVAC_OPTIONS, JAVA_TOOL_OPTIONS),
// and the source's path and bytes. None when the compiler's file cannot be looked at.
std::optional<std::string> compile_key(const std::string& javac, const std::vector<std::string>& arguments,
                                       const process::Environment& environment, std::string_view source_path,
                                       std::string_view source);

class ClassCache {
 public:
  // The cache inside `base` (empty: the private base), made when missing. A folder that fails the
  // check is not used: nothing is found and nothing is kept.
  explicit ClassCache(std::string_view base);

  // The output of the compile kept under `key`, with its class files written into `folder` (a run
  // folder of our own); none when no whole entry is kept under it.
  std::optional<ProcessOutput> restore(const std::string& key, const std::string& folder) const;

  // Keeps a compile that ended by itself (with any exit code) under `key`: its output and the class
  // files in `folder`. Nothing depends on it being kept; a failure keeps nothing and leaves nothing.
  void keep(const std::string& key, const ProcessOutput& compiled, const std::string& folder) const;

  // The cache's folder; empty when it is not used.
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace tavelorn::runner
