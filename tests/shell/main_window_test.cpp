/*
 * Checks two text readers behind the main window against tables of input, without opening a
 * window: one turns a background colour into RGBA or nothing, the other says whether window-state
 * text has a restorable entry for a given window.
 */
#include "shell/main_window.hpp"

#include <gtest/gtest.h>

namespace tavelorn::shell {
namespace {

TEST(ShowMainWindow, AcceptsOnlySevenCharacterHashColours) {
  // Each pair of hex digits is one channel and alpha is always 255: #07111F gives 7, 17, 31. The
  // row with a g has the right length and hash, so only its digit rejects it.
  const struct {
    std::string_view text;
    std::optional<config::Rgba> color;
  } cases[] = {
      {"#1E1E1E", config::Rgba{30, 30, 30, 255}},
      {"#1e1e1e", config::Rgba{30, 30, 30, 255}},
      {"#07111F", config::Rgba{7, 17, 31, 255}},
      {"#1e1e1", std::nullopt},
      {"#1e1e1e1", std::nullopt},
      {" #1e1e1e", std::nullopt},
      {"1e1e1e", std::nullopt},
      {"#1g1e1e", std::nullopt},
      {"rgb(30, 30, 30)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_background(c.text), c.color) << c.text;
}

TEST(ShowMainWindow, FindsAUsableEntryForTheWindow) {
  // A complete entry, so that rows built from it fail only for their key or for what follows the
  // closing brace. Whitespace may follow; anything else may not.
  const std::string record =
      R"({"width":900,"height":700,"x":10,"y":20,"prev_x":10,"prev_y":20,"maximized":false,"visible":true,"decorated":false,"fullscreen":false})";
  const struct {
    std::string text;
    bool entry;
  } cases[] = {
      {"", false},
      {"{", false},
      {"[]", false},
      {"null", false},
      {R"({"other":)" + record + "}", false},
      {R"({"main":)" + record + "}", true},
      {R"({"main":)" + record + "}\n \t\r\n", true},
      {R"({"main":)" + record + "} {}", false},  // a second value
      {R"({"main":)" + record + "} x", false},
      {R"({"main":null})", false},  // nothing the window-state bridge could restore
      {R"({"main":{"width":900}})", false},
      {R"({"main":{"width":-1,"height":700,"x":10,"y":20,"prev_x":10,"prev_y":20,"maximized":false,"visible":true,"decorated":false,"fullscreen":false}})",
       false},
      {R"({"Main":)" + record + "}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(window_state_has_entry(c.text, "main"), c.entry) << c.text;
}

}  // namespace
}  // namespace tavelorn::shell
