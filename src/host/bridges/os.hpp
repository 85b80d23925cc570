#pragma once

#include <optional>
#include <string>

namespace tavelorn::host {
class Application;

// What the OS-information bridge tells the page.
struct OsInfo {
  std::string platform;               // "linux"
  std::string arch;                   // "x86_64", "aarch64", …
  std::string version;                // the distribution's VERSION_ID, else the kernel release
  std::string family;                 // "unix"
  std::string os_type;                // "linux"
  std::optional<std::string> locale;  // a BCP 47 tag such as "en-US"; nothing for the C locale
  std::string exe_extension;          // "" on Linux
};

OsInfo current_os_info();

// The locale named by a POSIX locale text ("en_US.UTF-8", "sr_RS@latin") as a BCP 47 tag;
// nothing for an empty text and for the C and POSIX locales.
std::optional<std::string> bcp47_locale(std::string_view posix_locale);

// The script, injected into every page the window loads, that sets window.__TAVELORN_OS__ to
// {platform, arch, version, family, osType, locale, exeExtension}.
std::string os_page_script(const OsInfo& info);

// The OS information: injected into the page when it loads (so reading it needs no round trip),
// and answered by platform, arch, version, family, os_type, locale and exe_extension.
void add_os_bridge(Application& app);

}  // namespace tavelorn::host
