#pragma once

// The interface's own font families, served to its page as web fonts from the files installed here.
//
// For an installed family, WebKit has fontconfig match the family anew for every weight, width and slant
// a page uses, each match a few milliseconds of substitution and weighing of the family's many aliases:
// a first screen in a dozen weights spent ~45 ms on that alone, on the page's one thread, before its
// first picture. A web font is matched by the page itself and opened once. So the faces of the families
// the interface names first are declared to the page under their own family names, each read from its
// installed file through the asset scheme; the upright regular and bold faces start loading as the page
// starts, the others when first used. A family with a face that a web font cannot stand for (a face
// inside a collection, a variable font) is left to fontconfig whole.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.hpp"

namespace tavelorn::host {

// Under this path of the asset origin, the faces in their order: "/installed-fonts/0", ...
inline constexpr std::string_view kInstalledFontsPath = "/installed-fonts/";

// One face of an installed family, as fontconfig lists it (weights in its own scale).
struct InstalledFace {
  std::string file;
  int index = 0;  // the face's place in its file (above 0 inside a collection or for a named instance)
  bool variable = false;
  std::string format;  // fontconfig's font format: "TrueType", "CFF", ...
  double weight = 80;  // FC_WEIGHT_REGULAR
  int slant = 0;       // FC_SLANT_ROMAN
  int width = 100;     // FC_WIDTH_NORMAL
};

// A face as the page declares it.
struct PageFace {
  std::string family;  // the name itself, unquoted: WebKit's font loader takes a quoted one literally
  std::string file;
  std::string weight;   // CSS: "400"
  std::string style;    // "normal", "italic" or "oblique"
  std::string stretch;  // CSS: "100%"
  std::string type;     // "font/ttf" or "font/otf"
  bool early = false;   // loaded as the page starts
};

// The faces the page can be given for one family: every face in CSS terms, the upright normal-width
// faces nearest to 400 and to 700 loaded early; none when any face is not a whole single-face
// TrueType or OpenType file.
std::vector<PageFace> page_faces(std::string_view family, std::vector<InstalledFace> installed);

// The installed faces of a family, as fontconfig lists them.
std::vector<InstalledFace> installed_faces(std::string_view family);

class PageFonts {
 public:
  PageFonts() = default;
  // The faces of each family that can be served.
  static PageFonts of_families(const std::vector<std::string>& families);
  explicit PageFonts(std::vector<PageFace> faces) : faces_(std::move(faces)) {}

  const std::vector<PageFace>& faces() const { return faces_; }
  // The page script that declares the faces at the asset origin and starts the early ones' loads;
  // empty when there are none.
  std::string page_script() const;
  // The file of the face under `request_path` (kInstalledFontsPath and its number), read whole; nothing
  // for any other path or when the file cannot be read. Safe on any thread.
  std::optional<std::pair<config::Bytes, std::string>> read(std::string_view request_path) const;

 private:
  std::vector<PageFace> faces_;
};

}  // namespace tavelorn::host
