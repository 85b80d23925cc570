#include <glib.h>

#include <optional>
#include <string>

#include "config/application_context.hpp"
#include "shell/commands.hpp"
#include "workspace/drag_out.hpp"
#include "workspace/dropped_projects.hpp"
#include "workspace/file_commands.hpp"
#include "workspace/handoff.hpp"
#include "workspace/import.hpp"
#include "workspace/listing.hpp"
#include "workspace/preview.hpp"
#include "workspace/records.hpp"

namespace tavelorn::shell {
namespace {

// The hand-offs start programs with this process's environment, for this build's service.
workspace::HandOffSettings hand_off_settings() {
  workspace::HandOffSettings settings;
  settings.service_origin = config::deployment().service_origin;
  return settings;
}

}  // namespace

void register_workspace_commands(Dispatcher& dispatcher, const Services&) {
  dispatcher.add("list_local_code_files", [](const Call& call) -> Outcome {
    const auto root = call.arg<std::string>("root");
    auto listed = workspace::list_local_code_files_json(root);
    if (!listed) return listed.failure();
    return Value(host::JsonText{std::move(listed).value()});
  });
  // The same listing for a page that re-lists a folder it shows: with the stamp of the listing it
  // holds (`known`), an unchanged folder is answered without its entries.
  dispatcher.add("list_local_code_files_stamped", [](const Call& call) -> Outcome {
    const auto root = call.arg<std::string>("root");
    const auto known = call.arg<std::optional<std::string>>("known");
    // The files the page shows: each comes back with its change stamp, so that only a changed one is read.
    const auto files = call.arg<std::optional<std::vector<std::string>>>("files");
    auto listed = workspace::stamped_local_listing_json(root, known.value_or(std::string()), files);
    if (!listed) return listed.failure();
    return Value(host::JsonText{std::move(listed).value()});
  });
  dispatcher.add("read_local_file", [](const Call& call) {
    const auto root = call.arg<std::string>("root");
    const auto relative = call.arg<std::string>("relative");
    return answer(workspace::read_local_file(root, relative));
  });
  dispatcher.add("write_local_file", [](const Call& call) {
    const auto root = call.arg<std::string>("root");
    const auto relative = call.arg<std::string>("relative");
    const auto content = call.arg<std::string>("content");
    // The SHA-256 of the file as the page last read or wrote it: another program's change since is kept.
    const auto expected = call.arg<std::optional<std::string>>("expected");
    return answer(workspace::write_local_file(root, relative, content, expected));
  });
  dispatcher.add("create_local_dir", [](const Call& call) {
    const auto root = call.arg<std::string>("root");
    const auto relative = call.arg<std::string>("relative");
    return answer(workspace::create_local_dir(root, relative));
  });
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
  // Waits up to two seconds for the file manager: on a thread of its own, not the command thread.
  dispatcher.add(
      "reveal_local_entry",
      [](const Call& call) {
        const auto request = call.arg<workspace::RevealLocalEntryRequest>("request");
        return answer(workspace::reveal_local_entry(request, hand_off_settings()));
      },
      Runs::own_thread);
  dispatcher.add("open_local_file_external", [](const Call& call) {
    const auto root = call.arg<std::string>("root");
    const auto relative = call.arg<std::string>("relative");
    return answer(workspace::open_local_file_external(root, relative, hand_off_settings()));
  });
  // A folder path typed into the browser's prompt of the development server: "~" and "~/…" begin at
  // the user's home folder, as in a shell. Any other text comes back unchanged.
  dispatcher.add("expand_home_path", [](const Call& call) -> Outcome {
    const auto path = call.arg<std::string>("path");
    if (path != "~" && !path.starts_with("~/")) return Value(host::Json(path));
    std::string home = g_get_home_dir();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (path == "~") return Value(host::Json(home));
    return Value(host::Json((home == "/" ? "" : home) + path.substr(1)));
  });
  dispatcher.add("open_web_url", [](const Call& call) {
    const auto url = call.arg<std::string>("url");
    return answer(workspace::open_web_url(url, hand_off_settings()));
  });
  dispatcher.add("read_local_file_preview", [](const Call& call) -> Outcome {
    const auto root = call.arg<std::string>("root");
    const auto relative = call.arg<std::string>("relative");
    auto preview = workspace::read_local_file_preview(root, relative);
    if (!preview) return preview.failure();
    return Value(host::Bytes(std::move(preview).value()));
  });
  dispatcher.add("import_external_entries", [](const Call& call) {
    const auto request = call.arg<workspace::ImportExternalEntriesRequest>("request");
    return answer(workspace::import_external_entries(request));
  });
  dispatcher.add("read_external_project_entries", [](const Call& call) {
    const auto sources = call.arg<std::vector<std::string>>("sources");
    return answer(workspace::read_external_project_entries(sources));
  });
  dispatcher.add("prepare_workspace_drag", [](const Call& call) {
    const auto entries = call.arg<std::vector<workspace::WorkspaceExportEntry>>("entries");
    return answer(workspace::prepare_workspace_drag(entries));
  });
}

}  // namespace tavelorn::shell
