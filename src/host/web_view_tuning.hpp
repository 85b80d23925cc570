#pragma once

// What the web view takes from this computer before its page loads: the font families installed
// here, named to the page first so that its first layout finds its fonts at once, and how WebKit
// draws, with the CPU where the only GL is a software one.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/page_fonts.hpp"

namespace tavelorn::host {

// Of `preferred`, the families installed here, in their order; then the family that fontconfig
// picks for the generic family `generic` ("sans-serif", "monospace"), unless it is among them.
std::vector<std::string> installed_families(std::span<const std::string_view> preferred,
                                            std::string_view generic);

// A CSS family list: each family quoted, joined with ", ".
std::string css_family_list(const std::vector<std::string>& families);

// Of the interface's families (its text's, then its code's), those installed here, each list ending
// with fontconfig's pick for the generic family.
struct InstalledFonts {
  std::vector<std::string> sans;
  std::vector<std::string> mono;
};
InstalledFonts installed_fonts();

// The style sheet that names the installed families to the page: the custom properties
// `--installed-sans` and `--installed-mono` on the root element.
std::string installed_fonts_style_sheet(const InstalledFonts& fonts);

// How WebKit draws: chosen from the GL renderer, or as TAVELORN_RENDERING ("cpu" or "gpu") says.
enum class Rendering { automatic, cpu, gpu };
Rendering rendering_asked(const char* value);
// Whether a GL renderer's name is one of Mesa's software rasterizers (llvmpipe, softpipe, swrast).
bool software_renderer(std::string_view renderer);

// Gives the web view the installed fonts' style sheet, the script that declares `page_fonts` to the page
// and, where the only GL is a software one (or where asked), WebKit's CPU rendering, marked on the page's
// root element as data-drawing="cpu". Call before the page loads.
void tune_web_view(WebKitWebView* view, GdkDisplay* display, const InstalledFonts& fonts,
                   const PageFonts& page_fonts);

}  // namespace tavelorn::host
