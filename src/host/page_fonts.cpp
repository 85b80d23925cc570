/*
 * Turns the installed files of font families into web fonts that a page declares and fetches by
 * number. installed_faces gets the raw list from fontconfig, page_faces puts it into CSS terms,
 * sorts it and marks the early faces, and of_families joins the families into one list.
 * page_script writes each face's position in that list into its URL, and read takes the number
 * back to find the file, so both must work on the same list.
 */
#include "host/page_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <tuple>

#include "common/records.hpp"
#include "config/application_context.hpp"

namespace tavelorn::host {
namespace {

// Only the characters of `text` are lowered, so `end` must be given in lower case: "A.TTF" matches
// ".ttf" but not ".TTF". The cast matters because tolower is undefined for negative char values.
bool ends_with_ignoring_case(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char lower, char c) { return std::tolower(static_cast<unsigned char>(c)) == lower; });
}

// The web font type of a face that a web font can stand for, or empty.
std::string servable_type(const InstalledFace& face) {
  // The first face of a collection has index 0 too; it is the suffix test below that turns away a
  // ".ttc" file.
  if (face.index != 0 || face.variable) return {};
  if (face.format == "TrueType" && ends_with_ignoring_case(face.file, ".ttf")) return "font/ttf";
  if ((face.format == "TrueType" || face.format == "CFF") && ends_with_ignoring_case(face.file, ".otf"))
    return "font/otf";
  return {};
}

std::string css_style(int slant) {
  // Fontconfig's oblique value lies above its italic one, so the higher bound has to be tested
  // first.
  if (slant >= FC_SLANT_OBLIQUE) return "oblique";
  if (slant >= FC_SLANT_ITALIC) return "italic";
  return "normal";
}

}  // namespace

std::vector<PageFace> page_faces(std::string_view family, std::vector<InstalledFace> installed) {
  std::vector<PageFace> faces;
  for (const InstalledFace& face : installed) {
    std::string type = servable_type(face);
    // In CSS a declared family hides the installed one of the same name, so declaring only some
    // faces would put the others out of the page's reach.
    if (type.empty()) return {};
    // Converts from fontconfig's scale to the one CSS uses: 80 becomes 400 and 200 becomes 700.
    const int weight = static_cast<int>(std::lround(FcWeightToOpenTypeDouble(face.weight)));
    faces.push_back({std::string(family), face.file, std::to_string(weight), css_style(face.slant),
                     std::to_string(face.width) + "%", std::move(type), false});
  }
  // In a steady order, whatever order fontconfig lists them in.
  std::sort(faces.begin(), faces.end(), [](const PageFace& a, const PageFace& b) {
    // Compares stretch and weight as numbers, since as text "100%" would come before "75%"; stoi
    // stops at the percent sign. The file name settles what is otherwise equal.
    return std::tuple(std::stoi(a.stretch), a.style, std::stoi(a.weight), a.file) <
           std::tuple(std::stoi(b.stretch), b.style, std::stoi(b.weight), b.file);
  });
  // With upright weights 300, 500 and 800, the pass for 400 marks 300, because a tie keeps the
  // face sorted first, and the pass for 700 marks 800. One face may be nearest to both; with no
  // upright normal-width face, none is marked.
  for (const int wanted : {400, 700}) {
    PageFace* nearest = nullptr;
    for (PageFace& face : faces) {
      if (face.style != "normal" || face.stretch != "100%") continue;
      if (!nearest ||
          std::abs(std::stoi(face.weight) - wanted) < std::abs(std::stoi(nearest->weight) - wanted))
        nearest = &face;
    }
    if (nearest) nearest->early = true;
  }
  return faces;
}

std::vector<InstalledFace> installed_faces(std::string_view family) {
  std::vector<InstalledFace> faces;
  FcConfig* config = FcConfigGetCurrent();  // loads the configuration on first use
  if (!config) return faces;
  FcPattern* pattern = FcPatternCreate();
  const std::string name(family);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* objects =
      FcObjectSetBuild(FC_FILE, FC_INDEX, FC_VARIABLE, FC_FONTFORMAT, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr);
  // FcFontList filters the installed fonts and substitutes nothing: a family that is not installed
  // gives no faces.
  if (FcFontSet* fonts = FcFontList(config, pattern, objects)) {
    for (int i = 0; i < fonts->nfont; ++i) {
      const FcPattern* font = fonts->fonts[i];
      InstalledFace face;
      FcChar8* text = nullptr;
      // The string belongs to the pattern, so it is copied into the face before the font set is
      // destroyed.
      if (FcPatternGetString(font, FC_FILE, 0, &text) == FcResultMatch && text)
        face.file = reinterpret_cast<const char*>(text);
      if (FcPatternGetString(font, FC_FONTFORMAT, 0, &text) == FcResultMatch && text)
        face.format = reinterpret_cast<const char*>(text);
      FcBool variable = FcFalse;
      if (FcPatternGetBool(font, FC_VARIABLE, 0, &variable) == FcResultMatch) face.variable = variable;
      // When a property is missing, these calls leave their target alone and the defaults of
      // InstalledFace stand.
      FcPatternGetInteger(font, FC_INDEX, 0, &face.index);
      FcPatternGetInteger(font, FC_SLANT, 0, &face.slant);
      FcPatternGetInteger(font, FC_WIDTH, 0, &face.width);
      double weight = 0;
      int whole = 0;
      if (FcPatternGetDouble(font, FC_WEIGHT, 0, &weight) == FcResultMatch) {
        face.weight = weight;
      } else if (FcPatternGetInteger(font, FC_WEIGHT, 0, &whole) == FcResultMatch) {
        face.weight = whole;
      }
      faces.push_back(std::move(face));
    }
    FcFontSetDestroy(fonts);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return faces;
}

PageFonts PageFonts::of_families(const std::vector<std::string>& families) {
  std::vector<PageFace> faces;
  for (const std::string& family : families) {
    std::vector<PageFace> of_family = page_faces(family, installed_faces(family));
    faces.insert(faces.end(), std::make_move_iterator(of_family.begin()),
                 std::make_move_iterator(of_family.end()));
  }
  return PageFonts(std::move(faces));
}

std::string PageFonts::page_script() const {
  if (faces_.empty()) return {};
  common::Json declared = common::Json::array();
  // The index becomes the last part of the URL: the second face is fetched from
  // "/installed-fonts/1".
  for (std::size_t i = 0; i < faces_.size(); ++i) {
    const PageFace& face = faces_[i];
    declared.push_back({{"family", face.family},
                        {"source", "url(\"" + std::string(config::kAssetOrigin) +
                                       std::string(kInstalledFontsPath) + std::to_string(i) + "\")"},
                        {"weight", face.weight},
                        {"style", face.style},
                        {"stretch", face.stretch},
                        {"early", face.early}});
  }
  // The dump is compact and escapes all non-ASCII characters, so a family name in any script stays
  // plain ASCII here. The empty catch keeps a failed early load from becoming an unhandled
  // rejection; the face stays declared.
  return "(() => {\n"
         "  for (const face of " +
         declared.dump(-1, ' ', true) +
         ") {\n"
         "    const font = new FontFace(face.family, face.source,\n"
         "      { weight: face.weight, style: face.style, stretch: face.stretch });\n"
         "    document.fonts.add(font);\n"
         "    if (face.early) font.load().catch(() => {});\n"
         "  }\n"
         "})();\n";
}

std::optional<std::pair<config::Bytes, std::string>> PageFonts::read(std::string_view request_path) const {
  if (!request_path.starts_with(kInstalledFontsPath)) return std::nullopt;
  const std::string_view number = request_path.substr(kInstalledFontsPath.size());
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), index);
  // The whole rest of the path must be a number within the list: an empty rest, "3x", "-1" or a
  // number too large for size_t finds nothing. The request only picks an index; the file path
  // comes from the list.
  if (error != std::errc() || end != number.data() + number.size() || number.empty() ||
      index >= faces_.size())
    return std::nullopt;
  // Straight into the answer's bytes: a face is a megabyte or so.
  std::ifstream in(faces_[index].file, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  // The stream was opened at its end, so the position is the file's size, or -1 on failure.
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  config::Bytes bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  // A file that has shrunk since it was measured fails this read, so a partly filled buffer is not
  // returned.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
  return std::pair(std::move(bytes), faces_[index].type);
}

}  // namespace tavelorn::host
