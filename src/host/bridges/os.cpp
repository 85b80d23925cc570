/*
 * Collects what the page may know about the operating system and offers it in two ways.
 * add_os_bridge reads the facts once, when the bridge is added, and builds both a page script and
 * a set of commands from that one OsInfo, so the two agree. Later changes to the environment or
 * the os-release file are not seen while the program runs. The architecture is fixed at compile
 * time, while the version and locale are looked up with fallbacks.
 */
#include "host/bridges/os.hpp"

#include <glib.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

#include "host/application.hpp"

namespace tavelorn::host {
namespace {

// This is the architecture the program was built for, not the machine's: a 32-bit x86 build
// reports "x86" on a 64-bit kernel too.
constexpr std::string_view kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__powerpc64__)
    "powerpc64";
#elif defined(__s390x__)
    "s390x";
#else
    "unknown";
#endif

// VERSION_ID of the distribution's os-release file, unquoted.
std::optional<std::string> os_release_version() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path);
    if (!file) continue;
    std::string line;
    while (std::getline(file, line)) {
      if (!line.starts_with("VERSION_ID=")) continue;
      // 11 is the length of "VERSION_ID=".
      std::string value = line.substr(11);
      // The size test keeps a lone quote from counting as both the opening and the closing one.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      // An empty value does not end the search; if no later line has one, the caller falls back to
      // the kernel release.
      if (!value.empty()) return value;
    }
    return std::nullopt;  // the first file that exists is the one that counts
  }
  return std::nullopt;
}

std::string kernel_release() {
  utsname name{};
  return uname(&name) == 0 ? std::string(name.release) : std::string("unknown");
}

std::optional<std::string> environment_locale() {
  // The first variable that is not empty decides, even when it yields no locale: with LC_ALL=C the
  // result is nothing, whatever LANG says.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return bcp47_locale(value);
  }
  return std::nullopt;
}

}  // namespace

// "sr_RS@latin" is cut to "sr_RS" and becomes "sr-RS"; the codeset and modifier are dropped.
std::optional<std::string> bcp47_locale(std::string_view posix_locale) {
  // language[_territory][.codeset][@modifier]
  std::string_view name = posix_locale.substr(0, posix_locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag;
  for (const char c : name) {
    if (!g_ascii_isalnum(c) && c != '_' && c != '-') return std::nullopt;
    tag += c == '_' ? '-' : c;
  }
  return tag;
}

OsInfo current_os_info() {
  OsInfo info;
  info.platform = "linux";
  info.arch = std::string(kArch);
  info.version = os_release_version().value_or(kernel_release());
  info.family = "unix";
  info.os_type = "linux";
  info.locale = environment_locale();
  info.exe_extension = "";
  return info;
}

std::string os_page_script(const OsInfo& info) {
  const Json values = {{"platform", info.platform},
                       {"arch", info.arch},
                       {"version", info.version},
                       {"family", info.family},
                       {"osType", info.os_type},
                       {"locale", info.locale ? Json(*info.locale) : Json(nullptr)},
                       {"exeExtension", info.exe_extension}};
  // The script does nothing inside frames. The dump escapes everything outside ASCII and replaces
  // invalid UTF-8, which would otherwise make it throw. Freezing the object and locking the
  // property keep page code from changing either.
  return "(() => {\n  \"use strict\";\n  if (window.top !== window) return;\n"
         "  Object.defineProperty(window, \"__TAVELORN_OS__\", {\n    value: Object.freeze(" +
         values.dump(-1, ' ', true, Json::error_handler_t::replace) +
         "),\n    enumerable: false,\n    configurable: false,\n    writable: false,\n  });\n})();\n";
}

void add_os_bridge(Application& app) {
  const OsInfo info = current_os_info();
  app.add_page_script(os_page_script(info));
  const std::pair<const char*, Json> answers[] = {
      {"platform", info.platform},
      {"arch", info.arch},
      {"version", info.version},
      {"family", info.family},
      {"os_type", info.os_type},
      {"locale", info.locale ? Json(*info.locale) : Json(nullptr)},
      {"exe_extension", info.exe_extension},
  };
  for (const auto& [name, value] : answers) {
    // Each handler holds its own copy of the value, because the answers array is gone once this
    // function returns.
    app.router().add_command(std::string("plugin:os|") + name,
                             [value](Invocation call) { call.reply.resolve(value); });
  }
}

}  // namespace tavelorn::host
