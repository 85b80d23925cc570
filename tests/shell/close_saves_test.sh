#!/usr/bin/env bash
# What a student types just before the window goes is on disk once the program has ended: text typed at a
# student's pace, then, 0.2 s after the last key (well within the saves' half-second wait), the title
# bar's close button; then the same with SIGTERM. Run under tests/support/with-display.
# Usage: close_saves_test.sh PROGRAM WINDOW-SHOT
set -euo pipefail
program=$1 shot=$2
support=$(dirname "$0")/../support
pixels() { python3 "$support/pixels.py" "$@"; }
# shellcheck source=../support/window_session.sh
. "$support/window_session.sh"
begin_window_test close-saves
folder=$home/lesson
mkdir -p "$folder"
printf 'x = 1\n' >"$folder/main.py"
start() {
  start_program
  # The interface is drawn once the picture shows more than one colour.
  within 60 "$shot" "$window" "$home/start.png" || fail "the window showed nothing"
}

# A first start makes the profile; the folder is then stored as the one to open, as File > Open Folder
# leaves it.
start
sleep 2
close_window
store_folder "$folder"

# Opens main.py from the explorer (its row is the first under the folder's) and waits for the editor to
# show its text, then puts the cursor at its end.
open_file() {
  open_main_py
  settle 10
  xdotool key ctrl+End
}
# Types a line at about 14 keys a second.
type_line() { xdotool type --delay 70 "$1"; }

# 1. The close button, 0.2 s after the last key.
start
open_file
type_line 'print("closed by the button")'
sleep 0.2
geometry
xdotool mousemove $((X + WIDTH - 23)) $((Y + 15)) click 1
ended_well "the close button"
grep -q 'print("closed by the button")' "$folder/main.py" ||
  fail "the text typed before the close button is not on disk: $(cat "$folder/main.py")"

# 2. SIGTERM, 0.2 s after the last key.
start
open_file
type_line 'print("ended by a signal")'
sleep 0.2
kill -TERM "$pid"
ended_well "SIGTERM"
grep -q 'print("ended by a signal")' "$folder/main.py" ||
  fail "the text typed before SIGTERM is not on disk: $(cat "$folder/main.py")"
grep -q 'print("closed by the button")' "$folder/main.py" || fail "the first line was lost: $(cat "$folder/main.py")"
echo "close: what was typed just before the close button and before SIGTERM is on disk"
