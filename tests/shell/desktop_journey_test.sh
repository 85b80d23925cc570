#!/usr/bin/env bash
# A student's first journey in the real desktop window, by keyboard: the first start, offline and with no
# account; the theme switched to dark; a folder opened through the folder picker; a new Python file
# written, saved and run, its output on screen; then a restart on the same profile brings the folder and
# the theme back. Each step leaves a picture in the screenshot folder
# (desktop-journey-<step>.png) for a person to look at. Run under tests/support/with-display.
# Usage: desktop_journey_test.sh PROGRAM WINDOW-SHOT SCREENSHOT-FOLDER
set -euo pipefail
program=$1 shot=$2 screenshots=$3
support=$(dirname "$0")/../support
# shellcheck source=../support/window_session.sh
. "$support/window_session.sh"
begin_window_test desktop-journey
folder=$home/projects/hello
mkdir -p "$folder"
rm -f "$screenshots"/desktop-journey-*.png

# Pictures of the window are read back by a few pixel checks (the page itself cannot be asked from here).
pixels() { python3 "$support/pixels.py" "$@"; }

step=0
# A picture of the window (or of the window $2) for the step $1, once it shows more than one colour.
picture() {
  step=$((step + 1))
  local file=$screenshots/desktop-journey-$step-$1.png status
  for ((tries = 0; ; tries++)); do
    status=0
    "$shot" "${2:-$window}" "$file" || status=$?
    [ "$status" -eq 0 ] && break
    [ "$status" -eq 3 ] || fail "no picture of the window at $1"
    ((tries < 300)) || fail "the window showed one colour only at $1"
    sleep 0.1
  done
  shown=$file
}

stop() { close_window 30; }
dark() { (($(pixels brightness "$1") < 90)); }
# Opens a menu with the keys given (Tab and Shift+Tab move between the menu bar's triggers; Enter opens
# one) and checks that its list came up under the trigger at x = $1 (the list is 230 px wide, 160 high).
open_menu() {
  local left=$1
  shift
  "$shot" "$window" "$home/menu-before.png"
  xdotool key --delay 150 "$@" Return
  listed() {
    "$shot" "$window" "$home/menu-after.png" &&
      (($(pixels differing "$home/menu-after.png" "$home/menu-before.png" "$left" 40 $((left + 230)) 200) > 300))
  }
  within 30 listed || fail "the keys $* Return opened no menu at x = $left"
}
# Chooses entry $1 (counted from 1) of the open menu: its entries are the next stops of the Tab order.
choose() {
  local keys=()
  for ((i = 0; i < $1; i++)); do keys+=(Tab); done
  xdotool key --delay 150 "${keys[@]}" Return
}

# 1. The first start: the interface, light as it starts, with nothing open.
start_program
settle 30
picture first-start
dark "$shown" && fail "the first start is not light"

# 2. View > Toggle Theme (the sixth entry): the window turns dark. The menu bar is the first stop of the
# page's Tab order.
open_menu 158 Tab Tab Tab Tab
choose 6
darkened() { "$shot" "$window" "$home/now.png" && dark "$home/now.png"; }
within 20 darkened || fail "Toggle Theme did not darken the window"
settle 10
picture dark-theme

# 3. Open Folder (Ctrl+K Ctrl+O) shows the folder picker over the window; its location field takes a path.
xdotool key --delay 150 ctrl+k ctrl+o
picker=$(timeout 30 xdotool search --sync --onlyvisible --name '^Open local folder$' | head -n1) ||
  fail "Ctrl+K Ctrl+O showed no folder picker"
xdotool windowactivate --sync "$picker" key ctrl+l
sleep 0.5
xdotool type --delay 30 "$folder/"
sleep 0.5
picture folder-picker "$picker"
xdotool key Return
gone() { ! xdotool search --onlyvisible --name '^Open local folder$' >/dev/null; }
within 20 gone || fail "the folder picker did not take the typed folder"
settle 20
picture folder-open
folder_open=$shown

# 4. File > New Python File (the first entry) makes main.py in the folder and opens it. Tab goes on from
# where the last menu was (after View): File is four stops back.
xdotool windowactivate --sync "$window"
open_menu 8 shift+Tab shift+Tab shift+Tab shift+Tab
choose 1
within 30 test -f "$folder/main.py" || fail "New Python File made no main.py in the opened folder"
# The code editor comes in with the first file and draws its starter text; on a busy machine that can be
# well after the file's tab, and keys pressed before it is there have nowhere to go.
code_box=(340 160 1260 240)
drawn() {
  "$shot" "$window" "$home/now.png" >/dev/null 2>&1 &&
    (($(pixels ink-differing "$home/now.png" "$folder_open" "${code_box[@]}") > 20))
}
within 90 drawn || fail "the editor did not show the text of main.py"
settle 20
picture new-file

# 5. The program typed into the editor replaces the starter text and is saved (Ctrl+S) byte for byte. The
# terminal that opened with the folder holds the keyboard, so a press on the editor hands it over.
source_text='print("journey", "\u2588" * 40)'
geometry
xdotool mousemove $((X + WIDTH * 6 / 10)) $((Y + HEIGHT * 4 / 10)) click 1
sleep 0.5
xdotool key ctrl+a
xdotool type --delay 40 "$source_text"
xdotool key ctrl+s
holds_in_time 30 "$folder/main.py" "$source_text" || fail "main.py on disk is not what was typed: $(od -c "$folder/main.py" | head -n 5)"
settle 10
picture program-saved

# 6. F5 runs it in the terminal: its output, "journey" and a bar of 40 full blocks, appears there as a
# solid bar that was not on screen before.
terminal_box=(330 580 1270 750)
(($(pixels bar-rows "$shown" "${terminal_box[@]}") == 0)) || fail "a bar is in the terminal before the run"
xdotool key F5
ran() {
  "$shot" "$window" "$home/now.png" >/dev/null 2>&1 || return 1
  (($(pixels bar-rows "$home/now.png" "${terminal_box[@]}") >= 8))
}
within 40 ran || fail "the run's output did not appear in the terminal"
settle 10
picture program-output
[ "$(cat "$folder/main.py")" = "$source_text" ] || fail "main.py changed on disk while it ran"
before_restart=$shown

# 7. A restart on the same profile: the folder and the dark theme come back (its files are not reopened).
stop
start_program
settle 30
picture after-restart
dark "$shown" || fail "the theme did not come back dark after the restart"
# The explorer's rows of the folder and of its file (drawn without the selection now) read as before.
folder_row=(90 166 290 187)
file_row=(95 196 220 215)
(($(pixels ink-differing "$shown" "$before_restart" "${folder_row[@]}") <= 50)) ||
  fail "the explorer does not show the folder as before the restart"
(($(pixels ink-differing "$shown" "$before_restart" "${file_row[@]}") <= 50)) ||
  fail "the explorer does not list main.py as before the restart"
[ "$(cat "$folder/main.py")" = "$source_text" ] || fail "main.py changed on disk across the restart"
stop
echo "desktop journey: first start, dark theme, folder, new file, run and restart work; pictures in $screenshots"
