#!/usr/bin/env bash
# The real program on a display boots its whole interface: the window is shown once the page has started
# (or has shown why it could not), and a picture of it goes to the screenshot folder for a person to look
# at. Run under tests/support/with-display.
# Usage: full_interface_test.sh PROGRAM WINDOW-SHOT SCREENSHOT-FOLDER
set -euo pipefail
program=$1 shot=$2 screenshots=$3
home=$(mktemp -d /tmp/tavelorn-interface-XXXXXX)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache

fail() { echo "FAIL: $*" >&2; exit 1; }

"$program" &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tavelorn$' | head -n1) ||
  fail "the window was not shown"
# The window is shown in the page's background colour; its first picture of the interface follows once
# the (software-rendered) view has drawn it.
mkdir -p "$screenshots"
picture=$screenshots/desktop-window.png
for ((tries = 0; ; tries++)); do
  status=0
  "$shot" "$window" "$picture" || status=$?
  [ "$status" -eq 0 ] && break
  [ "$status" -eq 3 ] || fail "no picture of the window"
  ((tries < 300)) || fail "the window still showed nothing 30 s after it was shown"
  sleep 0.1
done

wmctrl -i -c "$window"
timeout 30 tail --pid="$pid" -f /dev/null || fail "the program did not end after its window closed"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after the window closed"
echo "full interface: shown, picture in $picture"
