#pragma once

// The records the file commands take and answer. Requests are read from a JSON object (fields by
// name, unknown keys ignored) or a JSON array (fields in the order declared here); replies are
// written as objects with their keys in the order declared here, none written as null.

#include <optional>
#include <string>
#include <vector>

#include "common/records.hpp"

namespace tavelorn::workspace {

struct LocalPathRequest {
  std::string root;
  std::string relative;
};
constexpr auto describe_record(const LocalPathRequest*) {
  using R = LocalPathRequest;
  return common::record("LocalPathRequest", common::field("root", &R::root),
                        common::field("relative", &R::relative));
}

struct RenameLocalRequest {
  std::string root;
  std::string from_relative;
  std::string to_relative;
};
constexpr auto describe_record(const RenameLocalRequest*) {
  using R = RenameLocalRequest;
  return common::record("RenameLocalRequest", common::field("root", &R::root),
                        common::field("fromRelative", &R::from_relative),
                        common::field("toRelative", &R::to_relative));
}

struct CopyLocalFileRequest {
  std::string root;
  std::string from_relative;
  std::string to_relative;
};
constexpr auto describe_record(const CopyLocalFileRequest*) {
  using R = CopyLocalFileRequest;
  return common::record("CopyLocalFileRequest", common::field("root", &R::root),
                        common::field("fromRelative", &R::from_relative),
                        common::field("toRelative", &R::to_relative));
}

// No `relative`: the assigned folder itself.
struct RevealLocalEntryRequest {
  std::string root;
  std::optional<std::string> relative;
};
constexpr auto describe_record(const RevealLocalEntryRequest*) {
  using R = RevealLocalEntryRequest;
  return common::record("RevealLocalEntryRequest", common::field("root", &R::root),
                        common::field("relative", &R::relative));
}

// No `destinationRelative`: the assigned folder itself. `sources`: absolute paths, in drop order.
struct ImportExternalEntriesRequest {
  std::string root;
  std::optional<std::string> destination_relative;
  std::vector<std::string> sources;
};
constexpr auto describe_record(const ImportExternalEntriesRequest*) {
  using R = ImportExternalEntriesRequest;
  return common::record("ImportExternalEntriesRequest", common::field("root", &R::root),
                        common::field("destinationRelative", &R::destination_relative),
                        common::field("sources", &R::sources));
}

// `kind`: "folder" or "file"; a file without `content` is written empty.
struct WorkspaceExportEntry {
  std::string relative;
  std::string kind;
  std::optional<std::string> content;
};
constexpr auto describe_record(const WorkspaceExportEntry*) {
  using R = WorkspaceExportEntry;
  return common::record("WorkspaceExportEntry", common::field("relative", &R::relative),
                        common::field("kind", &R::kind), common::field("content", &R::content));
}

struct CreateLocalFileRequest {
  std::string root;
  std::string relative;
  std::string content;
};
constexpr auto describe_record(const CreateLocalFileRequest*) {
  using R = CreateLocalFileRequest;
  return common::record("CreateLocalFileRequest", common::field("root", &R::root),
                        common::field("relative", &R::relative), common::field("content", &R::content));
}

// One entry of the folder listing. `kind`: "file" or "folder"; `language`: "python", "java" or
// none (always none for a folder).
struct LocalEntry {
  std::string relative;
  std::string name;
  std::string kind;
  std::optional<std::string> language;

  friend bool operator==(const LocalEntry&, const LocalEntry&) = default;
};
constexpr auto describe_record(const LocalEntry*) {
  using R = LocalEntry;
  return common::record("LocalEntry", common::field("relative", &R::relative),
                        common::field("name", &R::name), common::field("kind", &R::kind),
                        common::field("language", &R::language));
}

// One entry read from a dropped project; folders have no language and no content.
struct ExternalProjectEntry {
  std::string relative;
  std::string name;
  std::string kind;
  std::optional<std::string> language;
  std::optional<std::string> content;

  friend bool operator==(const ExternalProjectEntry&, const ExternalProjectEntry&) = default;
};
constexpr auto describe_record(const ExternalProjectEntry*) {
  using R = ExternalProjectEntry;
  return common::record("ExternalProjectEntry", common::field("relative", &R::relative),
                        common::field("name", &R::name), common::field("kind", &R::kind),
                        common::field("language", &R::language), common::field("content", &R::content));
}

}  // namespace tavelorn::workspace
