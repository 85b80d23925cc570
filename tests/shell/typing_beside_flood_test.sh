#!/usr/bin/env bash
# Keys typed into the editor while a program floods the terminal all reach the file, in the real desktop
# window: with `yes` printing in the folder's terminal (shown under the editor), three lines typed at a
# quick typist's pace (about 14 keys a second) are all in the file on disk, whole and in order. The test
# waits for as long as the file keeps changing and prints how long after its last key each line was on
# disk; it does not judge those times (bench/typing_flood.sh measures them). Run under
# tests/support/with-display.
# Usage: typing_beside_flood_test.sh PROGRAM WINDOW-SHOT SCREENSHOT-FOLDER
set -euo pipefail
program=$1 shot=$2 screenshots=$3
# shellcheck source=../support/window_session.sh
. "$(dirname "$0")/../support/window_session.sh"
begin_window_test typing-beside-flood
# The terminal's shell: a plain one, with nothing of a user's start-up files.
export SHELL=/bin/sh
printf 'print("before the flood")' >"$folder/a.py"

# Whether a `yes` started under the program is running.
flooding() {
  local found up
  for found in $(pgrep -x yes); do
    up=$found
    while [ -n "$up" ] && ((up > 1)); do
      [ "$up" = "$pid" ] && return 0
      up=$(awk '{print $4}' "/proc/$up/stat" 2>/dev/null || true)
    done
  done
  return 1
}

start_in_folder
press() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }
# The folder's one file is the explorer's first file row; the editor fills the middle of the window.
press 135 205
sleep 1

start_folder_terminal "$folder"
xdotool key ctrl+grave && xdotool type --delay 20 "yes" && xdotool key Return
within 30 flooding || fail "yes did not start in the terminal"
sleep 2

press $((WIDTH * 6 / 10)) $((HEIGHT * 25 / 100))
sleep 1
expected=$(cat "$folder/a.py")
for n in 1 2 3; do
  line="print(\"typed beside the flood $n\", $n * 7)"
  xdotool key ctrl+End Return
  xdotool type --delay 71 "$line"
  typed=$(date +%s.%N)
  expected+=$'\n'$line
  holds_in_time 120 "$folder/a.py" "$expected" ||
    fail "after line $n, a.py on disk is not what was typed: $(od -c "$folder/a.py" | tail -n 8)"
  awk -v n="$n" -v from="$typed" -v to="$(date +%s.%N)" 'BEGIN { printf "line %d on disk %.2f s after its last key\n", n, to - from }'
  flooding || fail "yes stopped printing in the terminal while line $n was typed"
done

xdotool key ctrl+grave ctrl+c
close_window
echo "PASS: three lines typed while yes floods the terminal are all on disk"
