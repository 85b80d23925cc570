/*
 * Replaces the page's alert and confirm with IPC calls, in the top frame only and only where the
 * IPC object exists; a failed confirm counts as no, and callers must await its promise, which is
 * itself truthy.
 */
#include "shell/dialog_script.hpp"

namespace tavelorn::shell {

const std::string_view kDialogPageScript = R"js((() => {
  "use strict";
  const ipc = window.__TAVELORN_IPC__;
  if (window.top !== window || !ipc) return;
  const invoke = (command, args = {}) => ipc.invoke(command, args);
  const text = (value) => (value === undefined ? "" : String(value));

  window.alert = function alert(message) {
    invoke("plugin:dialog|message", { message: text(message) }).catch(() => {});
  };
  window.confirm = function confirm(message) {
    return invoke("plugin:dialog|message", { message: text(message), buttons: "OkCancel" }).then(
      (answer) => answer === true,
      () => false,
    );
  };
})();
)js";

}  // namespace tavelorn::shell
