#!/usr/bin/env bash
# Typing in the desktop window against the interface's own code editor alone in a bare GTK + WebKitGTK
# window (bench/editor_window, the page of bench/monaco) of the same size, drawn the same way (with the
# CPU where the display's OpenGL is a software one), on a private X display with a window manager. The
# anchor's editor has the program's: the same place and size in the window, the same theme (the system's
# preference, which both take on a first start) and the same font (the installed monospace family the
# program names first). A
# line is typed at 14 keys a second (bench/typing_probe, one xdotool call a key) into a small file and into
# a 5,000-line file; for each window it gives, per key:
#   - the CPU time of the program (or the bare window's process) and of its web content process, less
#     what they use sitting idle for as long; the completion helper and other processes apart;
#   - the milliseconds from a key to the window's next drawing (median and 95th percentile), from the
#     last key until the editor shows the whole line (the first drawing from which the editor's box looks
#     as it does at the end, cursor blinking aside: how far the window is behind the keys), and until the
#     drawing the keys set off has ended;
#   - how often the window drew while the line was typed and watched, and while it sat idle as long.
# The program and its anchor alternate run by run, each run a fresh start of the window; medians are
# printed with their ratio (both processes summed).
#
#   bench/typing_window.sh [ROUNDS=3] [PROGRAM=build/test/tavelorn] [BENCH_BUILD=build/test/bench]
#
# BENCH_EDITOR_BOX=LEFT,TOP,WIDTH,HEIGHT gives the program's editor in its window where the screen is not
# the private display's 1280 by 800 (where it is 329,157,940,360: right of the explorer, between the
# file's path bar and the bottom panel).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
program=$(realpath "${2:-build/test/tavelorn}")
tools=$(realpath "${3:-build/test/bench}")
rate=14
for file in "$program" "$tools/editor_window" "$tools/typing_probe"; do
  [ -x "$file" ] || { echo "build it first: $file" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  exec tests/support/with-display "$0" "$rounds" "$program" "$tools"
fi

work=$(mktemp -d /tmp/tavelorn-typing-window-XXXXXX)
pid= server=
cleanup() {
  local child
  for child in $pid $server; do
    kill "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache
mkdir -p "$HOME" "$work/small" "$work/long"

# The files: a short exercise, and a 5,000-line one of functions, classes, loops and strings.
python3 - "$work" <<'EOF'
import sys
work = sys.argv[1]
small = ["def greet(name):", '    return f"Hello, {name}!"', "", "", "for i in range(3):", "    print(greet(str(i)))", ""]
lines = []
i = 0
while len(lines) < 5000:
    lines += [
        f"class Shape{i}:", f'    """A shape with a name and {i} sides."""', "",
        "    def __init__(self, name, sides):", "        self.name = name", f"        self.sides = sides + {i}", "",
        "    def describe(self):", "        for side in range(self.sides):",
        f'            print(f"{{self.name}}: side {{side}} of {{self.sides}}", side * {i % 7})', "        return self.sides", "",
    ]
    i += 1
open(f"{work}/small/main.py", "w").write("\n".join(small) + "\n")
open(f"{work}/long/main.py", "w").write("\n".join(lines[:5000]) + "\n")
EOF
# It ends in a comment and a full stop: with no list of suggestions open, and no word at the cursor whose
# other occurrences are marked a moment later, the editor's last picture is the line and the cursor.
text="total = total + describe(shape) * 2  # the shapes, with their sides."

# The program's editor, and its font: the first of the families the program looks for that is installed,
# else the system's monospace family.
editor_box=${BENCH_EDITOR_BOX:-329,157,940,360}
mono=
for family in "Cascadia Code" "JetBrains Mono" "Consolas" "SF Mono"; do
  if [ -n "$(fc-list "$family" family)" ]; then mono=$family; break; fi
done
[ -n "$mono" ] || mono=$(fc-match -f '%{family[0]}' monospace)
# Both editors are clicked at one place, about a third of the way down the editor.
IFS=, read -r left top width height <<<"$editor_box"
click_x=$((left + width * 47 / 100)) click_y=$((top + height * 34 / 100))
# What the probe watches: the box less 3 pixels at the left, right and bottom, where the program's editor
# group has its border. The border's rounded corner is drawn again, a shade apart, when the tab's mark
# changes at the save after the last key; that is not the line reaching the screen.
watched_box="$((left + 3)),$top,$((width - 6)),$((height - 3))"
anchor_hash="box=$editor_box&mono=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$mono")"

# The anchor's page, served on loopback; the file it shows is copied in beside it before each run.
node bench/editor_page.mjs "$work/anchor" >/dev/null
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/anchor" "$port" >/dev/null 2>&1 &
server=$!

wait_window() { timeout 90 xdotool search --sync --onlyvisible --name "$1" | head -n1; }
close_window() {
  wmctrl -i -c "$1"
  timeout 30 tail --pid="$pid" -f /dev/null || kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}
seed_folder() {
  python3 - "$XDG_CONFIG_HOME/io.tavelorn.desktop/tavelorn.db" "$1" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO app_setting (key, value) VALUES ('local_folder', ?) "
           "ON CONFLICT(key) DO UPDATE SET value = excluded.value", (sys.argv[2],))
db.commit()
EOF
}
# Puts the keyboard on a new empty line: after the last line of the small file, in the middle of the long one.
place_cursor() {
  local window=$1 size=$2
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + $3)) $((Y + $4)) click 1
  sleep 0.5
  if [ "$size" = small ]; then
    xdotool key --delay 100 ctrl+End Return
  else
    xdotool key --delay 100 ctrl+Home
    for ((i = 0; i < 25; i++)); do xdotool key --delay 60 Next; done
    xdotool key --delay 100 End Return
  fi
  "$tools/typing_probe" --quiet "$pid"
}

# The program's profile is made by a first start; each run then opens the folder of the file it types into.
"$program" >/dev/null 2>&1 &
pid=$!
window=$(wait_window '^Tavelorn$')
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"
close_window "$window"
if [ -z "${BENCH_EDITOR_BOX:-}" ] && [ "${WIDTH}x${HEIGHT}" != 1280x800 ]; then
  echo "the program's window is ${WIDTH}x${HEIGHT}: give its editor's box in BENCH_EDITOR_BOX" >&2
  exit 1
fi

run_program() {
  local size=$1 window
  seed_folder "$work/$size"
  "$program" >/dev/null 2>&1 &
  pid=$!
  window=$(wait_window '^Tavelorn$')
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  "$tools/typing_probe" --quiet "$pid"
  # The folder's one file is the explorer's first file row; the editor fills the middle of the window.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + 135)) $((Y + 205)) click 1
  "$tools/typing_probe" --quiet "$pid"
  place_cursor "$window" "$size" "$click_x" "$click_y"
  "$tools/typing_probe" "$window" "$pid" "$rate" "$text" "$watched_box"
  close_window "$window"
}
run_anchor() {
  local size=$1 window
  cp "$work/$size/main.py" "$work/anchor/long.py"
  "$tools/editor_window" "http://127.0.0.1:$port/#$anchor_hash" "editor window" >/dev/null 2>&1 &
  pid=$!
  window=$(wait_window '^editor window$')
  # The same size as the program's window, which starts maximised.
  wmctrl -i -r "$window" -b add,maximized_vert,maximized_horz
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  "$tools/typing_probe" --quiet "$pid"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  place_cursor "$window" "$size" "$click_x" "$click_y"
  "$tools/typing_probe" "$window" "$pid" "$rate" "$text" "$watched_box"
  close_window "$window"
}

declare -A samples
record() {
  local key=$1 line=$2 field
  for field in $line; do samples[$key:${field%%=*}]+="${field#*=} "; done
  echo "  $key: $line"
}
for ((round = 1; round <= rounds; round++)); do
  echo "round $round of $rounds"
  for size in small long; do
    record "program:$size" "$(run_program "$size")"
    record "anchor:$size" "$(run_anchor "$size")"
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
figure() { echo "${samples[$1:$2]}" | median; }
keys=${#text}
for size in small long; do
  [ "$size" = small ] && echo "typing ${keys} keys at ${rate}/s, medians of $rounds runs: small file (7 lines)" ||
    echo "5,000-line file"
  for who in program anchor; do
    awk -v who="$who" -v keys="$keys" -v p="$(figure "$who:$size" program_ms)" -v w="$(figure "$who:$size" web_ms)" \
      -v o="$(figure "$who:$size" other_ms)" -v m="$(figure "$who:$size" paint_median_ms)" \
      -v q="$(figure "$who:$size" paint_p95_ms)" -v s="$(figure "$who:$size" settle_ms)" \
      -v d="$(figure "$who:$size" drawings)" -v i="$(figure "$who:$size" idle_drawings)" \
      -v l="$(figure "$who:$size" on_screen_ms)" 'BEGIN {
      name = who == "program" ? "program" : "editor alone (bare window)"
      printf "  %-27s CPU per key: %5.1f ms (process %5.1f + web process %5.1f; others %5.1f) | key to drawing %6.1f ms (95th %6.1f) | last character on screen %5.0f ms after the last key, drawing ends %5.0f ms after it | drawings %d while typing, %d idle as long\n",
        name, (p + w) / keys, p / keys, w / keys, o / keys, m, q, l, s, d, i }'
  done
  awk -v a="$(figure "program:$size" program_ms)" -v b="$(figure "program:$size" web_ms)" \
    -v c="$(figure "anchor:$size" program_ms)" -v d="$(figure "anchor:$size" web_ms)" \
    -v m="$(figure "program:$size" paint_median_ms)" -v n="$(figure "anchor:$size" paint_median_ms)" 'BEGIN {
    printf "  %-27s CPU per key %.2fx (budget 1.3x) | key to drawing %.2fx\n", "program / editor alone", (a + b) / (c + d), m / n }'
done
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
