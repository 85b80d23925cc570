#!/usr/bin/env bash
# The code editor's and the terminal's text cursors follow the desktop's settings, as GTK's own text fields
# do: with gtk-cursor-blink-timeout at 6 s, they blink after a key and rest from 6 s after it, shown
# steadily, so that the window holds still; with gtk-cursor-blink off, they do not blink at all. Keys typed
# at a resting cursor land where they are typed. GTK reads both settings from the profile's
# gtk-4.0/settings.ini, as on a desktop without a settings daemon.
# Run under tests/support/with-display.
# Usage: cursor_blink_test.sh PROGRAM WINDOW-SHOT WINDOW-DAMAGE
set -euo pipefail
program=$1 shot=$2 damage=$3
support=$(dirname "$0")/../support
pixels() { python3 "$support/pixels.py" "$@"; }
# shellcheck source=../support/window_session.sh
. "$support/window_session.sh"
begin_window_test cursor-blink
# The terminal's shell: a plain one, with nothing of a user's start-up files.
export SHELL=/bin/sh
folder=$home/lesson
mkdir -p "$folder" "$XDG_CONFIG_HOME/gtk-4.0"
printf 'x = 1\nprint(x)\n' >"$folder/main.py"
gtk_settings() { printf '[Settings]\n%s\n' "$@" >"$XDG_CONFIG_HOME/gtk-4.0/settings.ini"; }
start() {
  start_program
  within 60 "$shot" "$window" "$home/start.png" || fail "the window showed nothing"
}

# How many times the window is drawn on over $1 seconds.
drawn_over() { "$damage" "$window" "$1"; }
# Whether it blinks: a blinking cursor draws twice a second.
blinks() { (($(drawn_over 5) >= 5)); }
# Whether the window holds still for 5 s (one drawing at the most: not a blink).
holds_still() { (($(drawn_over 5) <= 1)); }

# Whether main.py holds its first text with $1 typed into it once, and nothing else.
typed_once() {
  local now rest
  now=$(cat "$folder/main.py")
  rest=${now/"$1"/}
  [[ $now == *"$1"* && ${rest%$'\n'} == "$(printf 'x = 1\nprint(x)')" ]]
}

# Opens main.py from the explorer (its row is the first under the folder's), waits for the editor to show
# its text, and gives the editor the keyboard with a press on its text and a key.
open_file() {
  open_main_py
  sleep 0.5
  xdotool key End
}
# A first start makes the profile; the folder is then stored as the one to open, as File > Open Folder
# leaves it.
gtk_settings "gtk-cursor-blink-timeout=6"
start
sleep 2
close_window
store_folder "$folder"

# 1. Blinking, then resting, then blinking again at a key.
start
open_file
blinks || fail "the editor's cursor did not blink after a key"
within 40 holds_still || fail "the editor's cursor still blinks long after the blink timeout"
xdotool key Home
blinks || fail "the editor's resting cursor did not blink again at a key"
# Keys typed at a resting cursor land at the cursor, in the order typed.
within 40 holds_still || fail "the editor's cursor still blinks long after the blink timeout"
xdotool type --delay 60 "y = 2 "
within 30 typed_once "y = 2 " ||
  fail "keys typed at the editor's resting cursor did not land where typed: $(cat "$folder/main.py")"
# The folder's terminal: its cursor rests too, and the first command typed at it runs.
start_folder_terminal "$folder"
within 40 holds_still || fail "the terminal's cursor still blinks (or the window draws) long after the blink timeout"
xdotool type --delay 60 "echo rested > rested.txt"
xdotool key Return
within 30 grep -qx rested "$folder/rested.txt" || fail "a command typed at the terminal's resting cursor did not run"
close_window

# 2. No blink at all, however long the timeout: the window holds still within moments of the key (the page
# drawing what the key changed).
gtk_settings "gtk-cursor-blink=false" "gtk-cursor-blink-timeout=600"
start
open_file
within 20 holds_still || fail "the editor's cursor blinks with gtk-cursor-blink off"
rm -f "$folder/started"
start_folder_terminal "$folder"
within 20 holds_still || fail "the terminal's cursor blinks with gtk-cursor-blink off"
close_window
echo "cursor blink: the editor's and the terminal's cursors rest after the timeout, wake at a key that lands as typed, and never blink when blinking is off"
