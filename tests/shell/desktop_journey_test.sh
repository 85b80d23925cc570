#!/usr/bin/env bash
# A student's first journey in the real desktop window, by keyboard: the first start, offline and with no
# account; the theme switched to dark; a folder opened through the folder picker; a new Python file
# written, saved and run, its output on screen; then a restart on the same profile brings the folder and
# the theme back. Each step leaves a picture in the screenshot folder
# (desktop-journey-<step>.png) for a person to look at. Run under tests/support/with-display.
# Usage: desktop_journey_test.sh PROGRAM WINDOW-SHOT SCREENSHOT-FOLDER
set -euo pipefail
program=$1 shot=$2 screenshots=$3
home=$(mktemp -d /tmp/tavelorn-journey-XXXXXX)
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi; rm -rf "$home" 2>/dev/null || true' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
folder=$home/projects/hello
mkdir -p "$folder" "$screenshots"
rm -f "$screenshots"/desktop-journey-*.png
window=

# A failure leaves a picture of the window as it was, and says so when the program ended under the test.
fail() {
  echo "FAIL: $*" >&2
  if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
    local status=0
    wait "$pid" || status=$?
    pid=
    echo "FAIL: the program ended by itself, exit status $status (above 128: killed by signal $((status - 128)))" >&2
  fi
  [ -n "${window:-}" ] && "$shot" "$window" "$screenshots/desktop-journey-failed.png" >/dev/null 2>&1
  exit 1
}
# Waits up to $1 seconds for a condition.
within() {
  local until=$((SECONDS + $1))
  shift
  while ((SECONDS < until)); do "$@" && return 0; sleep 0.1; done
  return 1
}
# Waits for the file $2 to hold the text $3, for as long as it keeps changing: it gives up only after $1
# seconds in which the file stayed as it was. On a busy machine the page may still be working through
# the typed keys (saving as it goes) long after xdotool has sent the last one.
holds_in_time() {
  local quiet=$1 file=$2 expected=$3 last now until=$((SECONDS + $1))
  last=$(cat "$file" 2>/dev/null || true)
  while ((SECONDS < until)); do
    now=$(cat "$file" 2>/dev/null || true)
    [ "$now" = "$expected" ] && return 0
    [ "$now" != "$last" ] && last=$now until=$((SECONDS + quiet))
    sleep 0.1
  done
  return 1
}

# Pictures of the window are read back by a few pixel checks (the page itself cannot be asked from here).
cat >"$home/pixels.py" <<'EOF'
import struct, sys, zlib

def read_png(path):
    """The rows of an 8-bit RGBA PNG (what window_shot writes), each as bytes."""
    data = open(path, "rb").read()
    pos, packed, width, height = 8, b"", 0, 0
    while pos < len(data):
        (size,) = struct.unpack(">I", data[pos : pos + 4])
        kind, body = data[pos + 4 : pos + 8], data[pos + 8 : pos + 8 + size]
        pos += 12 + size
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            packed += body
    raw, stride, rows, above = zlib.decompress(packed), width * 4, [], bytearray(width * 4)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1 : start + 1 + stride])
        if kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, above))
        elif kind == 1:
            for i in range(4, stride):
                line[i] = (line[i] + line[i - 4]) & 255
        elif kind in (3, 4):
            for i in range(stride):
                left = line[i - 4] if i >= 4 else 0
                up, corner = above[i], (above[i - 4] if i >= 4 else 0)
                if kind == 3:
                    line[i] = (line[i] + (left + up) // 2) & 255
                else:
                    guess = left + up - corner
                    near = min((abs(guess - left), 0, left), (abs(guess - up), 1, up), (abs(guess - corner), 2, corner))
                    line[i] = (line[i] + near[2]) & 255
        rows.append(bytes(line))
        above = line
    return width, height, rows

def pixels(rows, box):
    x0, y0, x1, y1 = box
    return [[row[x * 4 : x * 4 + 3] for x in range(x0, x1)] for row in rows[y0:y1]]

command, path, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
width, height, rows = read_png(path)
if command == "brightness":
    # The mean brightness (0-255) of the whole window.
    step = 7
    values = [sum(row[x * 4 : x * 4 + 3]) / 3 for row in rows[::step] for x in range(0, width, step)]
    print(round(sum(values) / len(values)))
elif command == "bar-rows":
    # The rows of the box that hold a bar: 240 px side by side in a colour other than the box's commonest
    # one (its background), as a line of full blocks draws them and no line of text does.
    box = tuple(int(value) for value in rest[:4])
    area = pixels(rows, box)
    counts = {}
    for line in area:
        for colour in line:
            counts[colour] = counts.get(colour, 0) + 1
    background = max(counts, key=counts.get)
    width, barred = 240, 0
    for line in area:
        marks = [colour != background for colour in line]
        inked = best = sum(marks[:width])
        for i in range(width, len(marks)):
            inked += marks[i] - marks[i - width]
            best = max(best, inked)
        barred += best >= width * 0.9
    print(barred)
elif command == "differing":
    # The share (in thousandths) of the box's pixels that differ between this picture and another.
    other, box = rest[0], tuple(int(value) for value in rest[1:5])
    _, _, other_rows = read_png(other)
    mine, theirs = pixels(rows, box), pixels(other_rows, box)
    total = sum(len(line) for line in mine)
    changed = sum(a != b for line_a, line_b in zip(mine, theirs) for a, b in zip(line_a, line_b))
    print(changed * 1000 // total)
elif command == "ink-differing":
    # The same for the ink alone: in each picture, the pixels other than the box's commonest colour, so
    # that a row drawn on another background (a selection) with the same text matches.
    other, box = rest[0], tuple(int(value) for value in rest[1:5])
    _, _, other_rows = read_png(other)
    def ink(area):
        counts = {}
        for line in area:
            for colour in line:
                counts[colour] = counts.get(colour, 0) + 1
        background = max(counts, key=counts.get)
        return [[colour != background for colour in line] for line in area]
    mine, theirs = ink(pixels(rows, box)), ink(pixels(other_rows, box))
    total = sum(len(line) for line in mine)
    changed = sum(a != b for line_a, line_b in zip(mine, theirs) for a, b in zip(line_a, line_b))
    print(changed * 1000 // total)
EOF
pixels() { python3 "$home/pixels.py" "$@"; }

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
# Waits until the window's picture holds still for a moment (the view is software-rendered and slow on
# a busy machine), at most $1 seconds.
settle() {
  local previous=$home/settle-a.png current=$home/settle-b.png
  "$shot" "$window" "$previous" >/dev/null 2>&1 || true
  for ((i = 0; i < $1 * 2; i++)); do
    sleep 0.5
    "$shot" "$window" "$current" >/dev/null 2>&1 || continue
    cmp -s "$previous" "$current" && return 0
    mv "$current" "$previous"
  done
}

# The program runs without a network (a namespace with loopback only) where the system allows it, so
# the start is offline whatever the machine has; the teaching service is unreachable either way.
offline=()
if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
  # shellcheck disable=SC2016 # the inner shell expands them
  offline=(unshare -n sh -c 'ip link set lo up && exec "$0" "$@"')
else
  echo "note: no network namespace here; the program starts with the machine's network" >&2
fi
start() {
  "${offline[@]}" "$program" &
  pid=$!
  window=$(timeout 90 xdotool search --sync --onlyvisible --name '^Tavelorn$' | head -n1) ||
    fail "the window was not shown"
  xdotool windowactivate --sync "$window"
}
stop() {
  wmctrl -i -c "$window"
  timeout 30 tail --pid="$pid" -f /dev/null || fail "the program did not end after its window closed"
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "exit status $status after the window closed"
}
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
start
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
geometry() { eval "$(xdotool getwindowgeometry --shell "$window")"; }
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
start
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
