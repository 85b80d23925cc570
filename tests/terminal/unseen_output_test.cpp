// Output the page's terminal could never show: where the emulator is ordinary, and how much of held
// output may be left out.

#include "terminal/unseen_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelorn::terminal {
namespace {

using namespace std::string_literals;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string lines(int count, const std::string& line = "0123456789") {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\r\n";
  return text;
}

TEST(UnseenOutput, OnlyPlainLinesFollowedByEnoughLineFeedsAreLeftOut) {
  const std::string line = "0123456789\r\n";
  struct Case {
    const char* what;
    std::string output;
    std::size_t keep;
    std::size_t cut;
  };
  const std::vector<Case> cases = {
      {"plain lines: all but the last `keep`", lines(10), 3, 7 * line.size()},
      {"no more lines than kept", lines(3), 3, 0},
      {"nothing kept asks for nothing", lines(10), 0, 0},
      {"what is kept may hold anything", lines(10) + "\x1b[31mred\x1b[0m\r\n" + lines(2), 3,
       10 * line.size()},
      {"an escape sequence before the cut", "\x1b[2J" + lines(10), 3, 0},
      {"a bell before the cut", "\x07" + lines(10), 3, 0},
      {"a C1 control before the cut", "\xc2\x9b" + lines(10), 3, 0},
      {"text of any script is plain", "\xc3\xa9t\xc3\xa9\t\r\n" + lines(10), 3, 8 + 7 * line.size()},
      // A cut is made only right after a "\r\n": a bare line feed leaves the column where it was.
      {"a bare line feed at the cut", lines(6) + "abc\n" + lines(3), 3, 6 * line.size()},
      {"no \"\\r\\n\" at all", "a\nb\nc\nd\ne\n", 2, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unseen_prefix(bytes_of(c.output), c.keep), c.cut) << c.what;
  }
}

// Text is looked at a word at a time: whatever stands at any place of a word, or across two, counts.
TEST(UnseenOutput, PlainTextWhereverItsBytesStand) {
  struct Case {
    const char* what;
    std::string bytes;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"an escape", "\x1b", false},
      {"a bell", "\a", false},
      {"a null", std::string(1, '\0'), false},
      {"the last control", "\x1f", false},
      {"a C1 control", "\xc2\x9b", false},
      {"a C1 control's lead at the end", "\xc2", false},
      {"a tab", "\t", true},
      {"a line's end", "\r\n", true},
      {"a space", " ", true},
      {"a letter after the lead byte", "\xc2\xa9", true},
      {"a character of another script", "\xe6\x97\xa5", true},
  };
  for (const auto& c : cases) {
    for (std::size_t at = 0; at < 18; ++at) {
      std::string text(24, 'x');
      text.replace(at, c.bytes.size(), c.bytes);
      // (A lead byte at the very end is judged by what follows it, which is not known.)
      if (c.bytes == "\xc2") text.resize(at + 1);
      EXPECT_EQ(plain_text(bytes_of(text)), c.plain) << c.what << " at " << at;
    }
  }
}

TEST(UnseenOutput, TheWatchFollowsWhetherTheEmulatorIsOrdinary) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    bool ordinary;
  };
  const std::vector<Case> cases = {
      {"plain text", {"hello\r\n"}, true},
      {"a whole escape sequence", {"\x1b[31mred"}, true},
      {"an unfinished one", {"red\x1b[3"}, false},
      {"one finished in the next piece", {"red\x1b[3", "1mred"}, true},
      {"an operating-system command ended by a bell", {"\x1b]0;title\x07"}, true},
      {"one not ended yet", {"\x1b]0;tit"}, false},
      {"a character cut in two", {"caf\xc3"}, false},
      {"a character made whole", {"caf\xc3", "\xa9!"}, true},
      {"a C1 control", {"a\xc2\x9b"}, false},
      {"a scroll region", {"\x1b[2;10r"}, false},
      {"a scroll region of the whole screen", {"\x1b[1;24r"}, true},
      {"a scroll region taken back", {"\x1b[2;10r", "\x1b[r"}, true},
      {"a soft reset", {"\x1b[2;10r", "\x1b[!p"}, true},
      {"the alternate screen", {"\x1b[?1049h"}, false},
      {"back from the alternate screen", {"\x1b[?1049h", "\x1b[2;5r\x1b[?1049l"}, true},
      {"a region set before the alternate screen stays", {"\x1b[2;5r\x1b[?1049h\x1b[?1049l"}, false},
      {"a full reset", {"\x1b[2;10r\x1b[?1049h", "\033c"}, true},
      {"a control inside a sequence", {"\x1b[2\n;10r"}, false},
  };
  for (const auto& c : cases) {
    OutputWatch watch;
    watch.set_rows(24);
    for (const auto& piece : c.pieces) watch.watch(bytes_of(piece));
    EXPECT_EQ(watch.ordinary(), c.ordinary) << c.what;
  }
}

}  // namespace
}  // namespace tavelorn::terminal
