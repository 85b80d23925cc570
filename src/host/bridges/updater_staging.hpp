#pragma once

// The new program while it downloads: a file beside the installed program that receives the
// package and, once verified, replaces the installed program in one rename.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tavelorn::host::updates {

// A file in the installed program's folder that receives the package while it downloads. Where the
// file system allows, it has no name until it is installed, so that nothing is left behind when
// the download or the check fails or the program ends; elsewhere it is a hidden file that is
// removed on failure.
class StagedProgram {
 public:
  // Nothing, with `error` set, when the folder cannot take the file.
  static std::unique_ptr<StagedProgram> open(const std::string& target, std::string& error);

  ~StagedProgram();

  StagedProgram(const StagedProgram&) = delete;
  StagedProgram& operator=(const StagedProgram&) = delete;

  bool write(const char* data, std::size_t size, std::string& error);

  // Flushes the new program to disk, gives it the installed program's permissions and moves it over
  // the installed program in one step. Nothing when it is in place, else why not.
  std::optional<std::string> install();

 private:
  StagedProgram() = default;

  int fd_ = -1;
  int dir_fd_ = -1;
  std::string target_, folder_, base_;
  std::string named_;  // the file's name while it has one and is not installed
};

}  // namespace tavelorn::host::updates
