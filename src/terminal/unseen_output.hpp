#pragma once

// Output that the page's terminal could never show. When a program prints plain lines faster than the
// page takes them, all but the last few thousand would scroll out of the screen and its history before
// the page drew any of them: the screen and its history end up the same whether they reach the page or
// not, so the reader leaves them out while it waits for the page. The rules are the page's own
// (web/src/terminal/unseenLines.ts): "plain" is printable text (of any script), tabs, carriage returns and
// line feeds only, starting where the emulator's parser is at rest on an ordinary screen (no scroll region,
// not the alternate screen, no character cut in two), and cut right after a "\r\n".

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tavelorn::terminal {

// What the page's emulator will be in once it has processed all the output given to it, as far as the
// output shows it. Fed every byte the page is sent, in order.
class OutputWatch {
 public:
  void watch(std::span<const std::uint8_t> piece);
  // `rows`: the screen's rows now (a scroll region of all of them is none).
  void set_rows(std::size_t rows) { rows_ = rows; }
  // Whether nothing given so far keeps plain lines that follow from scrolling away the ordinary way.
  bool ordinary() const { return at_rest_ && whole_character_ && !regions_[alternate_]; }

 private:
  void sequence(std::span<const std::uint8_t> data, std::size_t esc);

  bool at_rest_ = true;
  bool whole_character_ = true;
  // Per screen (normal, alternate): a scroll region set, or not known to be unset.
  bool regions_[2] = {false, false};
  int alternate_ = 0;
  std::size_t rows_ = SIZE_MAX;
  // An escape sequence the last piece ended in, read again with the next one.
  std::string carried_;
};

// Whether the emulator's parser is surely at rest after `data`, given whether it was before.
bool rests_after(std::span<const std::uint8_t> data, bool before);

// Whether the bytes hold only printable text (of any script), tabs, carriage returns and line feeds.
bool plain_text(std::span<const std::uint8_t> data);

// How many of the first bytes of `output` are never seen: the farthest cut after which at least `keep`
// line feeds follow, right after a "\r\n", with everything before it plain; 0 where there is none. The
// output must start where the emulator is ordinary (OutputWatch::ordinary). `keep` must carry every
// earlier line out of the screen and its history wherever the cursor stands: the history's length and
// twice the screen's rows.
std::size_t unseen_prefix(std::span<const std::uint8_t> output, std::size_t keep);

}  // namespace tavelorn::terminal
