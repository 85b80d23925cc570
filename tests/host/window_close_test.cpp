#include "host/window_close.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tavelorn::host {
namespace {

// Key presses as the window sees them, (display time, keycode), and for each whether it is counted.
struct Case {
  const char* what;
  std::vector<std::pair<guint32, guint>> presses;
  std::vector<bool> counted;
};

TEST(KeyPresses, CountsEachPressOnceHoweverLateItComesBack) {
  constexpr guint shift = 50, star = 17, a = 38, b = 56;
  std::vector<Case> cases = {
      {"a shifted character: Shift and its key at the same millisecond",
       {{1000, shift}, {1000, star}, {1011, a}},
       {true, true, true}},
      {"Shift left unhandled by the page comes back at once",
       {{1000, shift}, {1000, star}, {1000, shift}},
       {true, true, false}},
      {"a key pressed again later", {{1000, a}, {1200, a}}, {true, true}},
      {"the display's clock wraps", {{0xFFFFFFF0u, a}, {5, b}, {0xFFFFFFF0u, a}}, {true, true, false}},
  };
  // A busy page hands Shift back a second and a hundred keys after it was pressed.
  Case late{"Shift comes back after a hundred keys", {{1000, shift}}, {true}};
  for (guint32 n = 1; n <= 100; ++n) {
    late.presses.emplace_back(1000 + 10 * n, n % 2 ? a : b);
    late.counted.push_back(true);
  }
  late.presses.emplace_back(1000, shift);
  late.counted.push_back(false);
  cases.push_back(std::move(late));

  for (const Case& c : cases) {
    KeyPresses seen;
    std::vector<bool> counted;
    for (const auto& [time, keycode] : c.presses) counted.push_back(seen.is_new(time, keycode));
    EXPECT_EQ(counted, c.counted) << c.what;
  }
}

}  // namespace
}  // namespace tavelorn::host
