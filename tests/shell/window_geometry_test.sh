#!/usr/bin/env bash
# The real program on a display: first shown maximised, the geometry saved when the window closes,
# and the saved geometry restored at the next start. Run under tests/support/with-display.
set -euo pipefail
program=$1
home=$(mktemp -d /tmp/tavelorn-geometry-XXXXXX)
# A web process of the last start may still be writing its caches as it ends: removal is best effort.
trap 'rm -rf "$home" 2>/dev/null || true' EXIT
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
state_file=$XDG_CONFIG_HOME/io.tavelorn.desktop/.window-state.json

fail() { echo "FAIL: $*" >&2; exit 1; }

start() {
  "$program" &
  pid=$!
  window=$(timeout 90 xdotool search --sync --onlyvisible --name '^Tavelorn$' | head -n1) ||
    fail "the window was not shown"
  sleep 0.5
}

close_and_wait() {
  wmctrl -i -c "$window"
  local status=0
  timeout 30 tail --pid="$pid" -f /dev/null || fail "the program did not end after its window closed"
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "exit status $status after the window closed"
}

geometry() { xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=' | tr '\n' ' '; }
maximized() { xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_MAXIMIZED_HORZ; }

# Waits up to 30 s for a check to hold: the window manager and the program answer in their own time.
wait_until() {
  local what=$1
  shift
  for _ in $(seq 300); do
    "$@" && return 0
    sleep 0.1
  done
  fail "$what"
}
not_maximized() { ! maximized; }
sized() { [ "$(geometry)" = "WIDTH=$1 HEIGHT=$2 " ]; }
# The program has laid itself out at a size once it has marked that much of its window opaque.
laid_out() { xprop -id "$window" _NET_WM_OPAQUE_REGION | grep -q "= 0, 0, $1, $2\$"; }

# First start: no saved state, so the window is maximised.
start
wait_until "not maximised at first start" maximized
# A size asked for while the window is still maximised would be undone by the unmaximising.
wmctrl -i -r "$window" -b remove,maximized_vert,maximized_horz
wait_until "still maximised after unmaximising" not_maximized
xdotool windowsize "$window" 1000 700
wait_until "the window did not take the size 1000×700" sized 1000 700
# It keeps the size it has laid out when it closes: a close that came first would keep the one before.
wait_until "the program did not lay out the size 1000×700" laid_out 1000 700
close_and_wait
[ -f "$state_file" ] || fail "no window-state file after closing"
grep -q '"main":{"width":1000,"height":700,' "$state_file" || fail "unexpected state: $(cat "$state_file")"
grep -q '"maximized":false' "$state_file" || fail "saved as maximised: $(cat "$state_file")"
[ "$(stat -c %a "$XDG_CONFIG_HOME/io.tavelorn.desktop")" = 700 ] || fail "configuration folder not private"

# Second start: the saved size comes back and the window is not maximised.
start
maximized && fail "maximised despite saved state"
wait_until "the saved size 1000×700 did not come back" sized 1000 700
close_and_wait

# A record the program cannot use counts as none: maximised again.
echo '{"main":null}' >"$state_file"
start
wait_until "not maximised with an unusable record" maximized
close_and_wait
echo "window geometry: 1 passed, 0 failed"
