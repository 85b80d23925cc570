#!/usr/bin/env bash
# Program output drawn in the desktop window's terminal, against a raw pseudo-terminal reader, and the
# program's memory under output, on a private X display with a window manager (as the window tests run):
#   - throughput: the real program's window with a folder open; `python3` prints MEGABYTES in the
#     terminal that opened with the folder, in lines of 100 bytes, and ends with a band of magenta lines.
#     The time runs from the moment the printing starts (the program waits at a gate, a named pipe, so
#     neither its start nor the typed command is timed) until the band is on the window's screen
#     (bench/window_terminal_probe reads the window's picture whenever it changes, and every 50 ms at
#     the least). The anchor is the same program read to its end by bench/pty_reader, timed from the
#     same gate. The two alternate round by round; medians are printed with their ratio.
#   - memory: then three prints of MEMORY_MEGABYTES (100) each in the same terminal, and after each the
#     resident memory of the program (all of it, and its anonymous part) and of its web process, beside
#     the figures before the first.
#
#   bench/window_terminal.sh [ROUNDS=3] [MEGABYTES=10] [PROGRAM=build/test/tavelorn] [BENCH_BUILD=build/test/bench]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
megabytes=${2:-10}
program=$(realpath "${3:-build/test/tavelorn}")
tools=$(realpath "${4:-build/test/bench}")
memory_megabytes=${MEMORY_MEGABYTES:-100}
# shellcheck source=../tests/support/window_session.sh
. tests/support/window_session.sh
needs_built "$program" "$tools/window_terminal_probe" "$tools/pty_reader"
on_a_display "$rounds" "$megabytes" "$program" "$tools"

begin_window_test window-terminal
# The terminal's shell: a plain one, with nothing of a user's start-up files.
export SHELL=/bin/sh
gate=$home/gate
mkfifo "$gate"
# The printing program: waits until the gate is opened (its pipe read to the end), prints the lines,
# then the band the probe looks for (magenta 255,0,255 behind 60 spaces, 8 lines).
cat >"$folder/print.py" <<EOF
import sys

megabytes = float(sys.argv[1])
with open("$gate", "rb") as gate:
    gate.read()
out = sys.stdout.buffer
line = b"x" * 99 + b"\n"
lines = int(megabytes * 1e6) // len(line)
chunk = line * 10000
for _ in range(lines // 10000):
    out.write(chunk)
out.write(line * (lines % 10000))
out.write((b"\x1b[48;2;255;0;255m" + b" " * 60 + b"\x1b[0m\n") * 8)
out.flush()
EOF
bytes_for() { python3 -c "print(int($1 * 1e6) // 100 * 100)"; }

# The program starts offline (a network namespace with loopback only) where the system allows it, as
# the window tests start it.
offline=()
if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
  # shellcheck disable=SC2016 # the inner shell expands them
  offline=(unshare -n sh -c 'ip link set lo up && exec "$0" "$@"')
fi
"${offline[@]}" "$program" >"$home/program.log" 2>&1 &
pid=$!
window=$(timeout 90 xdotool search --sync --onlyvisible --name '^Tavelorn$' | head -n1) ||
  fail "the window was not shown"
xdotool windowactivate --sync "$window"

# Open Folder (Ctrl+K Ctrl+O), asked again until the interface is up to take it.
asked_at=-10
until picker_shown; do
  ((SECONDS < 120)) || fail "no folder picker after Ctrl+K Ctrl+O"
  if ((SECONDS - asked_at >= 8)); then
    xdotool windowactivate --sync "$window" key --delay 150 ctrl+k ctrl+o
    asked_at=$SECONDS
  fi
  sleep 0.2
done
choose_in_picker "$folder"
# Ctrl+` shows the folder's terminal and gives it the keyboard; its shell needs a moment for its prompt.
sleep 2
xdotool windowactivate --sync "$window" key ctrl+grave
sleep 5

web_process() { ps --ppid "$pid" -o pid=,comm= | awk '$2 ~ /^WebKitWebProc/ {print $1; exit}'; }
field_kb() { awk -v name="$2:" '$1 == name {print $2}' "/proc/$1/status"; }
# One print in the window's terminal: prints its milliseconds.
print_in_window() {
  xdotool type --delay 20 "python3 print.py $1"
  xdotool key Return
  local ms
  ms=$("$tools/window_terminal_probe" "$gate" window "$window") || fail "the print of $1 MB in the window"
  xdotool type --delay 20 "clear"
  xdotool key Return
  echo "$ms"
}

bytes=$(bytes_for "$megabytes")
window_rates=() reader_rates=()
for ((i = 0; i < rounds; i++)); do
  ms=$(print_in_window "$megabytes")
  window_rates+=("$(awk -v b="$bytes" -v ms="$ms" 'BEGIN {printf "%.1f", b / ms / 1e3}')")
  { read -r got _; read -r ms; } < <("$tools/window_terminal_probe" "$gate" run "$tools/pty_reader" python3 "$folder/print.py" "$megabytes")
  ((got >= bytes)) || fail "the pty reader received $got of $bytes bytes"
  reader_rates+=("$(awk -v b="$bytes" -v ms="$ms" 'BEGIN {printf "%.1f", b / ms / 1e3}')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
a=$(median "${window_rates[@]}")
b=$(median "${reader_rates[@]}")
awk -v a="$a" -v b="$b" -v mb="$megabytes" -v n="$rounds" -v all="${window_rates[*]}" -v raw="${reader_rates[*]}" 'BEGIN {
  printf "terminal output, %s MB      window %7.1f MB/s | raw pty reader %7.1f MB/s | ratio %.2f (medians of %d; window %s, reader %s)\n",
    mb, a, b, a / b, n, all, raw }'

web=$(web_process)
[ -n "$web" ] || fail "no web process under the program"
memory_row() {
  sleep 3
  awk -v what="$1" -v rss="$(field_kb "$pid" VmRSS)" -v anon="$(field_kb "$pid" RssAnon)" \
    -v web="$(field_kb "$web" VmRSS)" -v rate="${2:-}" 'BEGIN {
    printf "%-30s program RSS %7.1f MB (anonymous %7.1f MB) | web process RSS %7.1f MB%s\n",
      what, rss / 1024, anon / 1024, web / 1024, rate == "" ? "" : sprintf(" | printed at %.1f MB/s", rate) }'
}
memory_row "memory before the prints"
memory_bytes=$(bytes_for "$memory_megabytes")
for ((i = 1; i <= 3; i++)); do
  ms=$(print_in_window "$memory_megabytes")
  memory_row "after $((i * memory_megabytes)) MB printed" "$(awk -v b="$memory_bytes" -v ms="$ms" 'BEGIN {print b / ms / 1e3}')"
done

wmctrl -i -c "$window"
timeout 60 tail --pid="$pid" -f /dev/null || kill -KILL "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
