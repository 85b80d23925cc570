#!/usr/bin/env bash
# Open Folder's keys (Ctrl+K, then Ctrl+O) show the folder picker after Close Folder, round after round, in
# the real desktop window with four busy loops of the lowest priority beside it. Each round types into the
# folder's terminal a loop that makes and removes a file four times a second and prints a line each time (its
# shifted characters are keys the page leaves to the window, which a busy page hands back long after), lets
# the terminal's cursor rest, presses Close Folder, and a few seconds later Ctrl+K Ctrl+O; the folder is then
# chosen in the picker again for the next round. A key counted twice by the window held the press on Close
# Folder, and every key after it, for keys that were never to come.
# Run under tests/support/with-display.
# Usage: keys_after_close_folder_test.sh PROGRAM WINDOW-SHOT SCREENSHOT-FOLDER [ROUNDS]
set -euo pipefail
program=$1 shot=$2 screenshots=$3 rounds=${4:-10}
# shellcheck source=../support/window_session.sh
. "$(dirname "$0")/../support/window_session.sh"
begin_window_test keys-after-close-folder
# The terminal's shell: a plain one, with nothing of a user's start-up files.
export SHELL=/bin/sh
for n in $(seq 1 14); do printf 'print(%d)\n' "$n" >"$folder/f$n.py"; done
# The text cursors rest 2 s after the last key, as with a desktop whose blink timeout is that short: the
# terminal's cursor rests before Close Folder.
mkdir -p "$XDG_CONFIG_HOME/gtk-4.0"
printf '[Settings]\ngtk-cursor-blink-timeout=2\n' >"$XDG_CONFIG_HOME/gtk-4.0/settings.ini"

# The folder the program keeps open (as stored for its next start), or nothing.
stored_folder() {
  python3 - "$XDG_CONFIG_HOME/io.tavelorn.desktop/tavelorn.db" <<'EOF'
import sqlite3, sys
row = sqlite3.connect(sys.argv[1]).execute("SELECT value FROM app_setting WHERE key = 'local_folder'").fetchone()
print(row[0] if row else "")
EOF
}
folder_closed() { [ -z "$(stored_folder)" ]; }
folder_open() { [ "$(stored_folder)" = "$folder" ]; }
# Whether the loop typed into the terminal is making its files.
looping() { compgen -G "$folder/n*.py" >/dev/null; }

start_in_folder
press() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }
start_busy_loops
for round in $(seq 1 "$rounds"); do
  rm -f "$folder/started"
  start_folder_terminal "$folder"
  xdotool type --delay 20 \
    'rm -f n*.py; i=0; while :; do i=$((i+1)); touch n$i.py; rm -f n$((i-1)).py; echo "$i $RANDOM$RANDOM"; sleep 0.25; done'
  xdotool key Return
  within 30 looping || fail "round $round: the loop typed into the terminal made no file"
  sleep 4
  # Close Folder: the lower of the two buttons at the foot of the explorer.
  press 194 $((HEIGHT - 67))
  within 30 folder_closed || fail "round $round: Close Folder did not close the folder"
  sleep 3
  xdotool key --delay 150 ctrl+k ctrl+o
  within 30 picker_shown || fail "round $round: Ctrl+K Ctrl+O showed no folder picker after Close Folder"
  choose_in_picker "$folder"
  within 30 folder_open || fail "round $round: the folder chosen in the picker was not opened"
  xdotool windowactivate --sync "$window"
  rm -f "$folder"/n*.py
  echo "round $round: the folder picker showed"
done
stop_busy_loops
close_window
echo "PASS: Ctrl+K Ctrl+O showed the folder picker after Close Folder in each of $rounds rounds"
