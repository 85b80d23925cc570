#pragma once

#include <string_view>

namespace tavelorn::host {

// The name of the script-message handler the page posts its calls to.
inline constexpr std::string_view kMessageHandler = "tavelorn";

// The script injected at document start into the top frame of the desktop window: it defines
// window.__TAVELORN_IPC__ with invoke(name, args), listen(event, callback) and the native side's
// event entry point.
extern const std::string_view kPageRuntimeScript;

}  // namespace tavelorn::host
