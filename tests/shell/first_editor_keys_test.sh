#!/usr/bin/env bash
# Keys typed into the first file a start opens are never lost, in the real desktop window: the editor's code
# may still be loading when the file opens (a busy computer), and a line typed at a quick typist's pace
# (about 14 keys a second) right after clicking the file's row and then the editor's area is on disk whole.
# Each start is tried alone and with four busy loops of the lowest priority beside it.
# Run under tests/support/with-display.
# Usage: first_editor_keys_test.sh PROGRAM WINDOW-SHOT SCREENSHOT-FOLDER
set -euo pipefail
program=$1 shot=$2 screenshots=$3
# shellcheck source=../support/window_session.sh
. "$(dirname "$0")/../support/window_session.sh"
begin_window_test first-editor-keys

# The first start makes the profile; the folder is then the one the program comes back to.
start_program
close_window
store_folder "$folder"

for busy in no yes; do
  : >"$folder/a.py"
  printf 'print("other file")\n' >"$folder/b.py"
  [ "$busy" = yes ] && start_busy_loops
  start_program
  settle 60
  geometry
  # The explorer lists the folder's two files under it (as the first-journey test reads them); the editor
  # fills the middle of the window.
  xdotool mousemove $((X + 135)) $((Y + 205)) click 1
  sleep 0.1
  xdotool mousemove $((X + WIDTH * 6 / 10)) $((Y + HEIGHT * 35 / 100)) click 1
  line='print("first keys", 1 + 2)'
  xdotool type --delay 70 "$line"
  holds_in_time 60 "$folder/a.py" "$line" ||
    fail "busy loops: $busy; a.py on disk is not the line typed into the first editor: $(od -c "$folder/a.py" | head -n 5)"
  [ "$(cat "$folder/b.py")" = 'print("other file")' ] || fail "b.py changed: $(od -c "$folder/b.py" | head -n 5)"
  close_window
  stop_busy_loops
done
echo "PASS: a line typed into the first editor of a start is on disk whole, alone and beside busy loops"
