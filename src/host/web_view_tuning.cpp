#include "host/web_view_tuning.hpp"

#include <epoxy/gl.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace tavelorn::host {
namespace {

// The families the interface's style sheet names (interface text, then code), in its order.
constexpr std::array<std::string_view, 3> kSansFamilies = {"Segoe UI Variable Text", "Segoe UI", "Inter"};
constexpr std::array<std::string_view, 4> kMonoFamilies = {"Cascadia Code", "JetBrains Mono", "Consolas",
                                                           "SF Mono"};

bool family_installed(FcConfig* config, std::string_view family) {
  FcPattern* pattern = FcPatternCreate();
  const std::string name(family);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(config, pattern, objects);
  const bool found = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

std::string generic_family(FcConfig* config, std::string_view generic) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(std::string(generic).c_str()));
  if (!pattern) return {};
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  std::string family;
  FcChar8* name = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name) {
    family = reinterpret_cast<const char*>(name);
  }
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

constexpr const char* kCpuDrawingMark = "document.documentElement.dataset.drawing = 'cpu';";

// The renderer of the display's GL, or empty when the display has none.
std::string gl_renderer(GdkDisplay* display) {
  GError* error = nullptr;
  GdkGLContext* context = gdk_display_create_gl_context(display, &error);
  std::string renderer;
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = text;
    gdk_gl_context_clear_current();
  }
  g_clear_error(&error);
  g_clear_object(&context);
  return renderer;
}

}  // namespace

std::vector<std::string> installed_families(std::span<const std::string_view> preferred,
                                            std::string_view generic) {
  std::vector<std::string> families;
  FcConfig* config = FcConfigGetCurrent();  // loads the configuration on first use
  if (!config) return families;
  for (const std::string_view family : preferred) {
    if (family_installed(config, family)) families.emplace_back(family);
  }
  std::string fallback = generic_family(config, generic);
  if (!fallback.empty() && std::find(families.begin(), families.end(), fallback) == families.end()) {
    families.push_back(std::move(fallback));
  }
  return families;
}

std::string css_family_list(const std::vector<std::string>& families) {
  std::string list;
  for (const std::string& family : families) {
    if (!list.empty()) list += ", ";
    list += '"';
    for (const char c : family) {
      if (c == '"' || c == '\\') {
        list += '\\';
        list += c;
      } else if (c == '\n' || c == '\r' || c == '\f') {
        list += ' ';
      } else {
        list += c;
      }
    }
    list += '"';
  }
  return list;
}

InstalledFonts installed_fonts() {
  return {installed_families(kSansFamilies, "sans-serif"), installed_families(kMonoFamilies, "monospace")};
}

std::string installed_fonts_style_sheet(const InstalledFonts& fonts) {
  std::string sheet = ":root {";
  if (!fonts.sans.empty()) sheet += " --installed-sans: " + css_family_list(fonts.sans) + ";";
  if (!fonts.mono.empty()) sheet += " --installed-mono: " + css_family_list(fonts.mono) + ";";
  return sheet + " }";
}

Rendering rendering_asked(const char* value) {
  if (!value) return Rendering::automatic;
  const std::string_view text(value);
  if (text == "cpu") return Rendering::cpu;
  if (text == "gpu") return Rendering::gpu;
  return Rendering::automatic;
}

bool software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const std::string_view name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

void tune_web_view(WebKitWebView* view, GdkDisplay* display, const InstalledFonts& fonts,
                   const PageFonts& page_fonts) {
  // WebKit finds the editing command of a key (a word left, a line's end) by handing the key to a text
  // view of its own inside the web view. That view is never seen, but its cursor blinks all the same, a
  // smooth blink drawn at every frame: the window's frame clock ran at the display's rate for ten seconds
  // after every key and every return of the window's focus. Its cursor is turned off; the commands the
  // view finds for keys are the same without it.
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_TEXT_VIEW(child)) gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(child), FALSE);
  }
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  const std::string sheet_text = installed_fonts_style_sheet(fonts);
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(sheet_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
  if (const std::string declared = page_fonts.page_script(); !declared.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(declared.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  const Rendering asked = rendering_asked(std::getenv("TAVELORN_RENDERING"));
  const bool cpu =
      asked == Rendering::cpu || (asked == Rendering::automatic && software_renderer(gl_renderer(display)));
  if (cpu) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The page draws its cheaper look where every repaint is the CPU's work (no blurred shadows, a
    // cursor that blinks rather than fades): it reads this mark on its root before its first style.
    WebKitUserScript* mark =
        webkit_user_script_new(kCpuDrawingMark, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, mark);
    webkit_user_script_unref(mark);
  }
}

}  // namespace tavelorn::host
