#!/usr/bin/env bash
# Typing in the desktop window while a program floods its terminal, against the same typing while the
# terminal sits idle, on a private X display with a window manager. A folder with one small file is open,
# its terminal shown in the bottom panel; round by round a line is typed at 14 keys a second
# (bench/typed_line_probe, one xdotool call a key) on a new line of the file, once with the terminal idle
# and once while `yes` prints in it, in turn. For each line:
#   - key to screen: from its last key until the editor's text on the window's picture shows it whole;
#   - key to disk: from its last key until the file holds it (the 500 ms save delay included).
# Medians are printed side by side. BUSY=N starts N busy loops at the lowest priority beside the window
# for the whole run (a computer busy with other work), and ends them at the end.
#
#   bench/typing_flood.sh [ROUNDS=5] [PROGRAM=build/test/tavelorn] [BENCH_BUILD=build/test/bench]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
program=$(realpath "${2:-build/test/tavelorn}")
tools=$(realpath "${3:-build/test/bench}")
busy=${BUSY:-0}
rate=14
# shellcheck source=../tests/support/window_session.sh
. tests/support/window_session.sh
needs_built "$program" "$tools/typed_line_probe" "$tools/typing_probe"
on_a_display "$rounds" "$program" "$tools"

begin_window_test typing-flood
# The terminal's shell: a plain one, with nothing of a user's start-up files.
export SHELL=/bin/sh
printf 'print("hello")\n' >"$folder/main.py"

wait_window() { timeout 90 xdotool search --sync --onlyvisible --name '^Tavelorn$' | head -n1; }

# The profile is made by a first start; the second opens the folder.
"$program" >/dev/null 2>&1 &
pid=$!
wmctrl -i -c "$(wait_window)"
timeout 60 tail --pid="$pid" -f /dev/null || kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
pid=
store_folder "$folder"
start_busy_loops "$busy"
"$program" >"$home/program.log" 2>&1 &
pid=$!
window=$(wait_window) || fail "the window was not shown"
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
"$tools/typing_probe" --quiet "$pid" || true
eval "$(xdotool getwindowgeometry --shell "$window")"
press() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }
# The folder's one file is the explorer's first file row.
press 135 205
sleep 1

start_folder_terminal "$folder"
xdotool key ctrl+grave && xdotool type --delay 20 "clear" && xdotool key Return
"$tools/typing_probe" --quiet "$pid" || true

# The editor's text (right of the line numbers, left of the overview, above the bottom panel), where the
# window is 1280 by 800 as the display makes it.
area=(390 160 $((WIDTH - 390 - 150)) $((HEIGHT * 62 / 100 - 160)))
declare -A samples
type_line() {
  local what=$1 line=$2 result
  press $((WIDTH * 6 / 10)) $((HEIGHT * 25 / 100))
  sleep 0.5
  xdotool key --delay 100 ctrl+End Return
  sleep 1.5
  result=$("$tools/typed_line_probe" "$window" "$folder/main.py" "$rate" "${area[@]}" "$line")
  echo "  $what: $result"
  local field
  for field in $result; do samples[$what:${field%%=*}]+="${field#*=} "; done
}
for ((round = 1; round <= rounds; round++)); do
  echo "round $round of $rounds"
  type_line idle "n${round}a = len(\"typed with the terminal idle\") + $round"
  xdotool key ctrl+grave && xdotool type --delay 20 "yes" && xdotool key Return
  sleep 2
  type_line flood "n${round}b = len(\"typed while the terminal floods\") + $round"
  xdotool key ctrl+grave ctrl+c
  sleep 1
  xdotool key ctrl+grave && xdotool type --delay 20 "clear" && xdotool key Return
  "$tools/typing_probe" --quiet "$pid" || true
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
figure() { echo "${samples[$1:$2]}" | median; }
for what in idle flood; do
  awk -v what="$what" -v s="$(figure "$what" screen_ms)" -v d="$(figure "$what" disk_ms)" \
    -v all_s="${samples[$what:screen_ms]}" -v all_d="${samples[$what:disk_ms]}" 'BEGIN {
    name = what == "idle" ? "terminal idle" : "`yes` in the terminal"
    printf "  %-22s last key to screen %6.0f ms | to disk %6.0f ms (medians; screen %s; disk %s)\n", name, s, d, all_s, all_d }'
done
wmctrl -i -c "$window"
timeout 60 tail --pid="$pid" -f /dev/null || kill -KILL "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=
echo "typing ${rate} keys a second, $rounds lines each; $busy busy loops beside it; machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
