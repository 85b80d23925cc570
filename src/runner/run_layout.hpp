#pragma once

// Where a run's files go and where a Java program compiles and runs from.
//
// A Java source that declares a package ("package geometry;") is a class of that package: it must
// sit in the package's folders (geometry/Area.java), and it compiles and runs from the folder that
// holds them (the package's root) under its qualified name (geometry.Area).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace tavelorn::runner {

// The package a Java source declares: the dotted name of its package line, which comes before any
// other code (white space and comments are passed over); none for a class in the default package,
// or when the line is not well formed (the compiler then reports it).
std::optional<std::string> java_package(std::string_view source);

// The package's folders, relative to its root: "a.b" gives "a/b".
std::string package_folder(std::string_view package);

// How a Java program is compiled and started.
struct JavaLaunch {
  std::string class_path;  // the package's root, relative to the working folder ("." for itself)
  std::string class_name;  // qualified with the package
};

// The launch of the class `simple_name`, whose source `source` lies at `program_path` ("/" between
// folders, relative to the working folder or absolute). A source whose folders do not end in its
// package's folders fails with a sentence that says where it belongs; one whose package cannot be
// folders at all, with a sentence that says so.
common::Result<JavaLaunch> java_launch(std::string_view program_path, std::string_view simple_name,
                                       std::string_view source);

// Whether a package's folders can exist: no name of it longer than a folder's name may be (255 bytes),
// and its folder path no longer than a path may be (4,095 bytes).
bool package_fits_folders(std::string_view package);

// The sentence for a source named `file_name` whose package cannot be folders (package_fits_folders).
std::string package_too_long_text(std::string_view file_name);

// The sentence for a source named `file_name` that is not in its package's folders.
std::string misplaced_package_text(std::string_view file_name, std::string_view package);

// javac's arguments for one source file: UTF-8 encoding, the class path when it is not the working
// folder (so that the classes beside it, and those of its package, are found), then the file.
std::vector<std::string> javac_arguments(const std::string& source_path, const std::string& class_path = ".");

// Whether a relative path can name a file inside a run folder: not empty, not absolute, no empty,
// "." or ".." component ("/" and "\" both separate), no NUL.
bool is_run_file_path(std::string_view path);

// Writes `text` to `path` inside `folder` (a folder of our own), making the folders on the way;
// links are never followed. Returns 0 or an errno (EINVAL for a path that is_run_file_path refuses).
int write_run_file(const std::string& folder, std::string_view path, std::string_view text);

}  // namespace tavelorn::runner
