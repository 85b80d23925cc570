#!/usr/bin/env bash
# Keys typed just before a click land where they were typed, in the real desktop window: five lines typed
# into a file at a quick typist's pace (about 14 keys a second), each followed 0.15 s after its last key by
# a click on another file's row in the explorer, are all in the file on disk, whole. Where the window draws
# with the CPU and the machine is busy, the page runs behind the keys and the click comes in before the
# last of them. Run under tests/support/with-display.
# Usage: typing_then_click_test.sh PROGRAM WINDOW-SHOT SCREENSHOT-FOLDER
set -euo pipefail
program=$1 shot=$2 screenshots=$3
# shellcheck source=../support/window_session.sh
. "$(dirname "$0")/../support/window_session.sh"
begin_window_test typing-then-click
: >"$folder/a.py"
printf 'print("other file")\n' >"$folder/b.py"

stop() {
  wmctrl -i -c "$window"
  timeout 60 tail --pid="$pid" -f /dev/null || fail "the program did not end after its window closed"
  wait "$pid" || fail "the program ended with a failure after its window closed"
  pid=
}

# The first start makes the profile; the folder is then the one the program comes back to.
start_program
stop
store_folder "$folder"
start_program
settle 60
eval "$(xdotool getwindowgeometry --shell "$window")"
# The explorer lists the folder's two files under it (as the first-journey test reads them); the editor
# fills the middle of the window.
row_a=(135 205) row_b=(135 233) text_area=($((WIDTH * 6 / 10)) $((HEIGHT * 35 / 100)))
press() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }

expected=
for n in 1 2 3 4 5; do
  # a.py shown, the keyboard in its editor at the end of the text.
  press "${row_a[@]}"
  sleep 1
  settle 30
  press "${text_area[@]}"
  sleep 0.5
  xdotool key ctrl+End
  line="print(\"fast $n\", i * $n)"
  if ((n > 1)); then
    xdotool key Return
    expected+=$'\n'
  fi
  expected+=$line
  xdotool type --delay 85 "$line"
  sleep 0.15
  press "${row_b[@]}"
  holds_in_time 60 "$folder/a.py" "$expected" ||
    fail "after line $n, a.py on disk is not what was typed: $(od -c "$folder/a.py" | head -n 8)"
done
[ "$(cat "$folder/b.py")" = 'print("other file")' ] || fail "b.py changed: $(od -c "$folder/b.py" | head -n 5)"
stop
echo "PASS: five lines typed just before a click on another file are all on disk"
