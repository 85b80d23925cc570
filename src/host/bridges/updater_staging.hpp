#pragma once

// The new program while it downloads: a file beside the installed program that receives the
// package and, once verified, replaces the installed program in one rename.

#include <cstddef>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace tavelorn::host::updates {

// A file in the installed program's folder that receives the package while it downloads. Where the
// file system allows, it has no name until it is installed, so that nothing is left behind when
// the download or the check fails or the program ends; elsewhere it is a hidden file that is
// removed on failure.
class StagedProgram {
 public:
  // The file, or why the folder cannot take it.
  static common::Result<std::unique_ptr<StagedProgram>> open(const std::string& target);

  ~StagedProgram();

  StagedProgram(const StagedProgram&) = delete;
  StagedProgram& operator=(const StagedProgram&) = delete;

  common::Status write(const char* data, std::size_t size);

  // Flushes the new program to disk, gives it the installed program's permissions and moves it over
  // the installed program in one step; else why it is not in place.
  common::Status install();

 private:
  StagedProgram() = default;

  common::UniqueFd fd_;
  common::UniqueFd dir_fd_;
  std::string target_, folder_, base_;
  std::string named_;  // the file's name while it has one and is not installed
};

}  // namespace tavelorn::host::updates
