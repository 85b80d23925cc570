#!/usr/bin/env bash
# The real program's own title bar on a display: its buttons maximise and restore, minimise and close the
# window, and a press held on the bar while the pointer moves drags the window along. Run under
# tests/support/with-display.
# Usage: title_bar_test.sh PROGRAM WINDOW-SHOT
set -euo pipefail
program=$1 shot=$2
home=$(mktemp -d /tmp/tavelorn-title-bar-XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache

fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits up to ten seconds for a condition.
eventually() {
  for ((i = 0; i < 100; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
state() { xprop -id "$window" _NET_WM_STATE; }
maximised() { state | grep -q _NET_WM_STATE_MAXIMIZED_HORZ; }
restored() { ! state | grep -q _NET_WM_STATE_MAXIMIZED_HORZ; }
minimised() { state | grep -q _NET_WM_STATE_HIDDEN; }
geometry() { eval "$(xdotool getwindowgeometry --shell "$window")"; }
# True once the program has laid its window out at the size the window has.
laid_out() { geometry && xprop -id "$window" _NET_WM_OPAQUE_REGION | grep -q "= 0, 0, $WIDTH, $HEIGHT\$"; }
# The window buttons stand at the right end of the menu row (30 px high), 46 px wide each.
button() {
  geometry
  local from_right
  case $1 in minimise) from_right=115 ;; maximise) from_right=69 ;; close) from_right=23 ;; esac
  xdotool mousemove $((X + WIDTH - from_right)) $((Y + 15)) click 1
}
# Does ACTION (words of one command) until CONDITION holds, at most three times. On a busy machine an
# action can find the page not ready for it (right after a resize it may not be laid out again at the new
# size, so a click lands where the button is not); such an action does nothing, and the next one works.
again() {
  local action=$1
  shift
  for ((attempt = 0; attempt < 3; attempt++)); do
    "$@" && return 0
    ((attempt == 0)) || echo "$action did nothing yet; doing it again" >&2
    $action
    eventually "$@" && return 0
  done
  return 1
}

"$program" &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tavelorn$' | head -n1) ||
  fail "the window was not shown"
# Wait for the interface to be drawn: until then the window shows its background colour only.
drawn=no
for ((i = 0; i < 300; i++)); do
  if "$shot" "$window" "$home/window.png"; then drawn=yes; break; fi
  sleep 0.1
done
[ "$drawn" = yes ] || fail "the window showed nothing"
sleep 1

maximised || fail "not maximised at first start"
again "button maximise" restored || fail "the maximise button did not restore the maximised window"
again "button maximise" maximised || fail "the maximise button did not maximise the window"
again "button maximise" restored || fail "the window was not restored again"
eventually laid_out || fail "the restored window was not laid out"
sleep 0.5

# Hold a press on the empty part of the menu row and move: the window follows the pointer. The page asks
# for the move only while the press is held, so the press is held, moving in steps, until the window
# follows; a press that found the page busy ends without a move and is made again.
geometry
x0=$X y0=$Y
moved() { geometry; [ "$X" != "$x0" ] || [ "$Y" != "$y0" ]; }
drag() {
  geometry
  xdotool mousemove $((X + WIDTH - 200)) $((Y + 15)) mousedown 1 sleep 0.2
  for ((step = 0; step < 30; step++)); do
    xdotool mousemove_relative -- 6 4 sleep 0.1
    if moved; then break; fi
  done
  xdotool mouseup 1
}
again drag moved || fail "dragging the title bar did not move the window"

again "button minimise" minimised || fail "the minimise button did not minimise the window"
wmctrl -i -a "$window"
shown() { ! minimised; }
eventually shown || fail "the window did not come back"
sleep 0.5

# (The shell reaps the program as it ends, so a pid that no longer answers has ended.)
ended() { ! kill -0 "$pid" 2>/dev/null; }
again "button close" ended || fail "the close button did not end the program"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after the close button"
echo "title bar: maximise, restore, drag, minimise and close work"
