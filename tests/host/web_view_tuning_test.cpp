/*
 * Checks the choice of interface fonts, their quoting for CSS, and the decision between CPU and
 * GPU rendering. The family lookups and the style sheet depend on the fonts installed, while the
 * quoting and rendering checks work on fixed strings alone.
 */
#include "host/web_view_tuning.hpp"

#include <gtest/gtest.h>

#include <array>

namespace tavelorn::host {
namespace {

TEST(InstalledFamilies, NamesTheInstalledOfThePreferredInOrderThenTheGenericOnesFamily) {
  // This computer has DejaVu (the fontconfig default of the test machines) and none of the others.
  const std::array<std::string_view, 4> preferred = {"No Such Family Anywhere", "DejaVu Sans Mono",
                                                     "Consolas", "DejaVu Sans"};
  EXPECT_EQ(installed_families(preferred, "monospace"),
            (std::vector<std::string>{"DejaVu Sans Mono", "DejaVu Sans"}))
      << "the generic family's pick is not named twice";
  const std::array<std::string_view, 1> missing = {"Segoe UI"};
  // With none of the preferred families installed, the generic one's pick is all that remains.
  EXPECT_EQ(installed_families(missing, "sans-serif"), (std::vector<std::string>{"DejaVu Sans"}));
}

TEST(InstalledFamilies, TheStyleSheetQuotesEachFamily) {
  // Quotes and backslashes gain a backslash, while a line break, which would end a CSS string,
  // becomes a space.
  EXPECT_EQ(css_family_list({"DejaVu Sans", "A \"B\" C\\D", "line\nbreak"}),
            R"("DejaVu Sans", "A \"B\" C\\D", "line break")");
  EXPECT_EQ(css_family_list({}), "");
  EXPECT_EQ(installed_fonts_style_sheet(installed_fonts()),
            R"(:root { --installed-sans: "DejaVu Sans"; --installed-mono: "DejaVu Sans Mono"; })");
}

TEST(Rendering, CpuWhereTheOnlyGlIsSoftwareUnlessAskedOtherwise) {
  // The AMD name mentions LLVM just as llvmpipe's does, so that word alone must not count as
  // software. An empty name counts as hardware.
  const std::pair<std::string_view, bool> renderers[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"swrast", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"", false},
  };
  for (const auto& [renderer, software] : renderers)
    EXPECT_EQ(software_renderer(renderer), software) << renderer;

  // Null and empty both mean nothing was asked, and an unknown word falls back to automatic too.
  EXPECT_EQ(rendering_asked(nullptr), Rendering::automatic);
  EXPECT_EQ(rendering_asked(""), Rendering::automatic);
  EXPECT_EQ(rendering_asked("cpu"), Rendering::cpu);
  EXPECT_EQ(rendering_asked("gpu"), Rendering::gpu);
  EXPECT_EQ(rendering_asked("GPU please"), Rendering::automatic);
}

}  // namespace
}  // namespace tavelorn::host
