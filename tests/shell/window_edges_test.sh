#!/usr/bin/env bash
# The real program's frameless window resizes from its edges: a press held on the bottom-right corner and
# dragged outwards grows the window with the pointer; dragged far inwards it stops at the window's minimum
# size; and a maximised window has no edges, so the same drag leaves it as it is. Run under
# tests/support/with-display.
# Usage: window_edges_test.sh PROGRAM
set -euo pipefail
program=$1
# shellcheck source=../support/window_session.sh
. "$(dirname "$0")/../support/window_session.sh"
begin_window_test window-edges

# The window's minimum size, and how far the window manager may keep the window from the pointer.
min_width=960 min_height=640 slack=10

maximised() { xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ; }
not_maximised() { ! maximised; }
# True once the program has laid its window out at the size the window has.
laid_out() { geometry && xprop -id "$window" _NET_WM_OPAQUE_REGION | grep -q "= 0, 0, $WIDTH, $HEIGHT\$"; }
sized() { geometry && ((WIDTH == $1 && HEIGHT == $2)); }

# Presses the bottom-right corner, moves the pointer by ($1, $2) in steps and lets go once the window
# has answered the move ($3: a condition on the window), or after five seconds.
drag_corner() {
  local dx=$1 dy=$2 answered=$3
  geometry
  local x=$((X + WIDTH - 3)) y=$((Y + HEIGHT - 3))
  xdotool mousemove "$x" "$y" sleep 0.3 mousedown 1 sleep 0.3
  for ((step = 1; step <= 10; step++)); do
    xdotool mousemove $((x + dx * step / 10)) $((y + dy * step / 10)) sleep 0.05
  done
  # The window manager takes the pointer over when the program asks it to: a move made before then
  # is seen as the pointer's next move, so the pointer keeps stirring at the end until the window follows.
  for ((i = 0; i < 25; i++)); do
    "$answered" && break
    xdotool mousemove_relative -- 1 1 sleep 0.1 mousemove_relative -- -1 -1 sleep 0.1
  done
  xdotool mouseup 1
}

"$program" &
pid=$!
window=$(timeout 90 xdotool search --sync --onlyvisible --name '^Tavelorn$' | head -n1) ||
  fail "the window was not shown"
within 30 maximised || fail "not maximised at first start"
within 30 laid_out || fail "the maximised window was not laid out"
sleep 1

# A maximised window: the corner is the page's, and a drag there does not resize the window.
geometry
full_width=$WIDTH full_height=$HEIGHT
unchanged() { false; }
drag_corner -300 -200 unchanged
sleep 1
maximised || fail "a drag from the corner of the maximised window unmaximised it"
sized "$full_width" "$full_height" ||
  fail "a drag from the corner of the maximised window resized it to ${WIDTH}×$HEIGHT (was ${full_width}×$full_height)"

# Restored, in the top-left corner of the screen at 1000×680, with room to grow down and to the right.
wmctrl -i -r "$window" -b remove,maximized_vert,maximized_horz
within 30 not_maximised || fail "still maximised after unmaximising"
xdotool windowmove "$window" 0 0 windowsize "$window" 1000 680
within 30 sized 1000 680 || fail "the window did not take the size 1000×680"
within 30 laid_out || fail "the program did not lay out the size 1000×680"
sleep 0.5

# Outwards by 150×100: the window grows by as much.
geometry
width0=$WIDTH height0=$HEIGHT
grown() { geometry && ((WIDTH >= width0 + 150 - slack && HEIGHT >= height0 + 100 - slack)); }
for ((attempt = 0; attempt < 3; attempt++)); do
  grown && break
  ((attempt == 0)) || echo "the drag did not resize the window yet; dragging again" >&2
  drag_corner 150 100 grown
  within 10 grown && break
done
grown || fail "dragging the corner by 150×100 resized the window from ${width0}×$height0 to ${WIDTH}×$HEIGHT"
echo "the corner dragged by 150×100: ${width0}×$height0 became ${WIDTH}×$HEIGHT"
within 30 laid_out || fail "the program did not lay out the grown window"
sleep 0.5

# Far inwards: the window shrinks, down to its minimum size and no further.
geometry
width1=$WIDTH height1=$HEIGHT
shrunk() { geometry && ((WIDTH < width1 && HEIGHT < height1)); }
at_minimum() { geometry && ((WIDTH <= min_width + slack && HEIGHT <= min_height + slack)); }
for ((attempt = 0; attempt < 3; attempt++)); do
  at_minimum && break
  ((attempt == 0)) || echo "the drag did not shrink the window yet; dragging again" >&2
  drag_corner -500 -400 at_minimum
  within 10 at_minimum && break
done
shrunk || fail "dragging the corner inwards left the window at ${WIDTH}×$HEIGHT"
((WIDTH >= min_width && HEIGHT >= min_height)) ||
  fail "dragging the corner inwards made the window ${WIDTH}×$HEIGHT, under its minimum ${min_width}×$min_height"
at_minimum || fail "dragging the corner far inwards stopped at ${WIDTH}×$HEIGHT, above the minimum"
echo "the corner dragged far inwards: ${width1}×$height1 became ${WIDTH}×$HEIGHT"

close_window 30
echo "window edges: the corner resizes, the minimum size holds, a maximised window has no edges"
