/*
 * Connects the page's file commands to the workspace functions. Each body reads its arguments from
 * the call by name, calls one workspace function and turns the outcome into an answer. A
 * std::exception thrown on the way becomes a failure in run_body, so the bodies catch nothing
 * themselves.
 */
#include "main/commands.hpp"
#include "workspace/file_commands.hpp"
#include "workspace/listing.hpp"
#include "workspace/records.hpp"

namespace tavelorn::shell {
namespace {

using common::write_value;

// For operations with no value to return: success answers nothing(), failure carries the status's
// error.
host::Answer answer(const workspace::Status& status) {
  return status ? nothing() : failure(status.error());
}

// For operations that yield a value, which is written out only on success; a failed result has its
// error read instead.
template <class T>
host::Answer answer(const workspace::Result<T>& result) {
  return result ? host::Answer(write_value(result.value())) : failure(result.error());
}

}  // namespace

void register_workspace_commands(Dispatcher& dispatcher, const Services&) {
  dispatcher.add("list_local_code_files", [](const Call& call) {
    const auto root = call.arg<std::string>("root");
    return answer(workspace::list_local_code_files(root));
  });
  dispatcher.add("read_local_file", [](const Call& call) {
    const auto root = call.arg<std::string>("root");
    const auto relative = call.arg<std::string>("relative");
    return answer(workspace::read_local_file(root, relative));
  });
  // Reading into locals fixes the order: root, then relative, then content. Passed straight into
  // the call, the arguments would be read in an unspecified order, and so would the first failure
  // among them.
  dispatcher.add("write_local_file", [](const Call& call) {
    const auto root = call.arg<std::string>("root");
    const auto relative = call.arg<std::string>("relative");
    const auto content = call.arg<std::string>("content");
    return answer(workspace::write_local_file(root, relative, content));
  });
  dispatcher.add("create_local_dir", [](const Call& call) {
    const auto root = call.arg<std::string>("root");
    const auto relative = call.arg<std::string>("relative");
    return answer(workspace::create_local_dir(root, relative));
  });
  // From here on a command takes a single argument named "request" that holds all its fields,
  // unlike the separate root and relative above. The page has to nest the fields under that name.
  dispatcher.add("create_local_file", [](const Call& call) {
    return answer(workspace::create_local_file(call.arg<workspace::CreateLocalFileRequest>("request")));
  });
  dispatcher.add("delete_local_entry", [](const Call& call) {
    return answer(workspace::delete_local_entry(call.arg<workspace::LocalPathRequest>("request")));
  });
  dispatcher.add("rename_local_entry", [](const Call& call) {
    return answer(workspace::rename_local_entry(call.arg<workspace::RenameLocalRequest>("request")));
  });
  dispatcher.add("copy_local_file", [](const Call& call) {
    return answer(workspace::copy_local_file(call.arg<workspace::CopyLocalFileRequest>("request")));
  });
}

}  // namespace tavelorn::shell
