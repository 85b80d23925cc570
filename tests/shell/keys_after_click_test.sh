#!/usr/bin/env bash
# Keys typed after a click keep their order, in the real desktop window: after a burst of clicks on the
# explorer's rows, a click in the editor, Ctrl+End, Enter and a marker put the marker at the end of the file
# last clicked, never at the line clicked, round after round, with four busy loops of the lowest priority
# beside the window (the page then falls behind the mouse, and keys typed after a click come before it).
# Run under tests/support/with-display.
# Usage: keys_after_click_test.sh PROGRAM WINDOW-SHOT SCREENSHOT-FOLDER
set -euo pipefail
program=$1 shot=$2 screenshots=$3
# shellcheck source=../support/window_session.sh
. "$(dirname "$0")/../support/window_session.sh"
begin_window_test keys-after-click

# Two files long enough that the click in the editor lands on a line in their middle.
declare -A expected
for name in a b; do
  text=
  for n in $(seq 1 14); do text+="${text:+$'\n'}${name}_$n = $n"; done
  printf '%s' "$text" >"$folder/$name.py"
  expected[$name]=$text
done

start_in_folder
# The explorer lists the folder's two files under it (as the first-journey test reads them); the editor
# fills the middle of the window.
declare -A row=([a]=205 [b]=233)
press() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }

start_busy_loops
for round in $(seq 1 16); do
  # A burst of clicks on the rows, 0.12 s apart, ending on a.py in odd rounds and on b.py in even ones.
  if ((round % 2)); then burst=(b a b a) clicked=a; else burst=(a b a b) clicked=b; fi
  for name in "${burst[@]}"; do
    press 135 "${row[$name]}"
    sleep 0.12
  done
  press $((WIDTH * 6 / 10)) $((HEIGHT * 35 / 100))
  xdotool key ctrl+End Return
  xdotool type --delay 70 "#z$round"
  expected[$clicked]+=$'\n'"#z$round"
  holds_in_time 60 "$folder/$clicked.py" "${expected[$clicked]}" ||
    fail "round $round: $clicked.py on disk does not end with the marker: $(tail -n 4 "$folder/$clicked.py" | od -c | head -n 6)"
done
for name in a b; do
  [ "$(cat "$folder/$name.py")" = "${expected[$name]}" ] || fail "$name.py on disk is not what was typed into it"
done
close_window
echo "PASS: sixteen markers typed after bursts of clicks are each at the end of the file clicked"
