/*
 * Checks how installed font files become a page's web fonts: which faces page_faces declares and
 * which it marks to load early, which file bytes PageFonts serves, and the script that declares
 * the faces. The first two tests feed it made-up records, so their paths need not exist, while the
 * family lookup asks the fontconfig of the computer it runs on. A face's place in the PageFonts
 * list is the number in its address, so serving and script have to count alike.
 */
#include "host/page_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/records.hpp"
#include "support/processes.hpp"

namespace tavelorn::host {
namespace {

// Weight, slant and width are on fontconfig's scales, not CSS's: FC_WEIGHT_BOLD goes in and "700"
// is expected out. Fields not set here keep their defaults until a test changes them.
InstalledFace face(std::string file, double weight, int slant = FC_SLANT_ROMAN, int width = FC_WIDTH_NORMAL) {
  InstalledFace face;
  face.file = std::move(file);
  face.format = "TrueType";
  face.weight = weight;
  face.slant = slant;
  face.width = width;
  return face;
}

// One line of text per face lets a single comparison cover values and order. The file is left out,
// so these lines do not show which file a face came from.
std::vector<std::string> described(const std::vector<PageFace>& faces) {
  std::vector<std::string> lines;
  for (const PageFace& face : faces) {
    lines.push_back(face.family + " " + face.weight + " " + face.style + " " + face.stretch + " " +
                    face.type + (face.early ? " early" : ""));
  }
  return lines;
}

TEST(PageFonts, EveryFaceOfAFamilyInCssTermsWithItsRegularAndBoldUprightFacesEarly) {
  const std::vector<PageFace> faces = page_faces(
      "Some Sans", {face("/f/Bold.ttf", FC_WEIGHT_BOLD), face("/f/Oblique.ttf", FC_WEIGHT_REGULAR, 110),
                    face("/f/Regular.TTF", FC_WEIGHT_REGULAR), face("/f/Light.ttf", FC_WEIGHT_EXTRALIGHT),
                    face("/f/Italic.ttf", FC_WEIGHT_BOLD, FC_SLANT_ITALIC),
                    face("/f/Condensed.ttf", FC_WEIGHT_REGULAR, FC_SLANT_ROMAN, FC_WIDTH_SEMICONDENSED)});
  // The order is not the one the faces were given in: here the narrower width comes first, then
  // styles by name, then rising weights. The 87% face is regular and upright, yet not early,
  // because a normal-width one exists.
  EXPECT_EQ(described(faces), (std::vector<std::string>{
                                  "Some Sans 400 normal 87% font/ttf",
                                  "Some Sans 700 italic 100% font/ttf",
                                  "Some Sans 200 normal 100% font/ttf",
                                  "Some Sans 400 normal 100% font/ttf early",
                                  "Some Sans 700 normal 100% font/ttf early",
                                  "Some Sans 400 oblique 100% font/ttf",
                              }));

  // A family with one upright face loads it early once; OpenType files are served as such.
  InstalledFace medium = face("/f/Medium.otf", FC_WEIGHT_MEDIUM);
  medium.format = "CFF";
  EXPECT_EQ(described(page_faces("Mono", {medium})),
            (std::vector<std::string>{"Mono 500 normal 100% font/otf early"}));
  EXPECT_TRUE(page_faces("Nothing", {}).empty());
}

TEST(PageFonts, AFamilyWithAFaceNoWebFontCanStandForIsLeftWhole) {
  // Any of these among a family's faces leaves the whole family to the system's fonts: declaring the
  // others alone would hide the face from the page.
  InstalledFace in_collection = face("/f/Family.ttc", FC_WEIGHT_BOLD);
  InstalledFace second_face = face("/f/Family.ttf", FC_WEIGHT_BOLD);
  // Index 1 is the second face inside the file, whereas a served address hands over the file as a
  // whole.
  second_face.index = 1;
  InstalledFace variable = face("/f/Family-VF.ttf", FC_WEIGHT_BOLD);
  variable.variable = true;
  InstalledFace bitmap = face("/f/Family.pcf.gz", FC_WEIGHT_BOLD);
  bitmap.format = "PCF";
  InstalledFace type1 = face("/f/Family.pfb", FC_WEIGHT_BOLD);
  type1.format = "Type 1";
  // The regular face beside each odd one could be declared by itself, so an empty result shows
  // that the odd one held it back.
  for (const InstalledFace& odd : {in_collection, second_face, variable, bitmap, type1}) {
    EXPECT_TRUE(page_faces("Family", {face("/f/Regular.ttf", FC_WEIGHT_REGULAR), odd}).empty()) << odd.file;
  }
}

TEST(PageFonts, TheInstalledFamilyIsFoundWithItsFiles) {
  // The test machines have DejaVu (the fontconfig default there).
  const PageFonts fonts = PageFonts::of_families({"DejaVu Sans", "No Such Family Anywhere"});
  std::vector<std::string> early;
  for (const PageFace& face : fonts.faces()) {
    EXPECT_EQ(face.family, "DejaVu Sans");
    EXPECT_TRUE(std::filesystem::is_regular_file(face.file)) << face.file;
    // Only the early faces are compared, since the others depend on which font packages are
    // installed.
    if (face.early) early.push_back(face.weight + " " + face.style + " " + face.stretch);
  }
  EXPECT_EQ(early, (std::vector<std::string>{"400 normal 100%", "700 normal 100%"}));
}

TEST(PageFonts, ServesEachFaceByItsNumberAndNothingElse) {
  testing::ScratchFolder folder;
  const std::string file = folder.str() + "/Face.ttf";
  // The explicit length keeps the zero bytes, at the first of which a plain C string would end.
  // The temporary stream closes with the statement, so the bytes are on disk before they are read.
  std::ofstream(file, std::ios::binary) << std::string("\0\1\0\0face", 8);
  const PageFonts fonts(
      {PageFace{"A", file, "400", "normal", "100%", "font/ttf", true},
       PageFace{"A", folder.str() + "/gone.ttf", "700", "normal", "100%", "font/ttf", true}});

  const auto served = fonts.read("/installed-fonts/0");
  ASSERT_TRUE(served);
  EXPECT_EQ(std::string(served->first.begin(), served->first.end()), std::string("\0\1\0\0face", 8));
  EXPECT_EQ(served->second, "font/ttf");
  // Number 1 is listed but its file was never created, and 2 is past the end of the list. The rest
  // are malformed numbers or paths outside the prefix.
  for (const std::string_view path :
       {"/installed-fonts/1", "/installed-fonts/2", "/installed-fonts/", "/installed-fonts/-0",
        "/installed-fonts/0/", "/installed-fonts/00x", "/installed-fonts/../Face.ttf",
        "/assets/installed-fonts/0", "/Face.ttf"}) {
    EXPECT_FALSE(fonts.read(path)) << path;
  }
}

TEST(PageFonts, ThePageScriptDeclaresEachFaceAtTheAssetOrigin) {
  EXPECT_EQ(PageFonts().page_script(), "");
  const PageFonts fonts(
      {PageFace{"Quote \" and \\ and\nnewline ü", "/f/a.ttf", "400", "normal", "100%", "font/ttf", true},
       PageFace{"B", "/f/b.ttf", "700", "italic", "87%", "font/ttf", false}});
  const std::string script = fonts.page_script();
  const std::size_t list = script.find('[');
  ASSERT_NE(list, std::string::npos);
  const std::size_t end = script.find(") {", list);
  ASSERT_NE(end, std::string::npos);
  // The text between the first bracket and the loop's closing parenthesis has to be JSON by
  // itself. Comparing parsed values leaves spacing free.
  EXPECT_EQ(common::Json::parse(script.substr(list, end - list)), common::Json::parse(R"json([
              {"family": "Quote \" and \\ and\nnewline \u00fc", "source": "url(\"tavelorn://localhost/installed-fonts/0\")",
               "weight": "400", "style": "normal", "stretch": "100%", "early": true},
              {"family": "B", "source": "url(\"tavelorn://localhost/installed-fonts/1\")",
               "weight": "700", "style": "italic", "stretch": "87%", "early": false}])json"));
  // Parsing accepts a raw ü as readily as its escape, so the comparison above cannot tell them
  // apart.
  EXPECT_EQ(script.find("\xc3\xbc"), std::string::npos) << "the script is plain ASCII";
}

}  // namespace
}  // namespace tavelorn::host
