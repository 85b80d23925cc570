#!/usr/bin/env bash
# A long session's output costs the program no lasting memory: in the real desktop window, a folder is
# opened and its terminal prints 100 MB three times; the program's resident memory (its own process, not
# the web content process) grows by at most 60 MB over the three. Run under tests/support/with-display.
# Usage: terminal_memory_test.sh PROGRAM
set -euo pipefail
program=$1
# shellcheck source=../support/window_session.sh
. "$(dirname "$0")/../support/window_session.sh"
begin_window_test terminal-memory
folder=$home/projects/output
mkdir -p "$folder"
# 100 MB in lines of 100 bytes.
printf '%s\n' 'import sys' 'sys.stdout.write(("x" * 99 + "\n") * 1000000)' >"$folder/print.py"
allowed_kb=$((60 * 1024))
resident_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }
# The CPU time the program has used so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
# Waits until the program has been nearly idle (under a fifth of a core) for two seconds running: the
# output it was still passing on to the page has all gone. A program that never gets there within $1
# seconds is measured as it is.
quiet() {
  local until=$((SECONDS + $1)) hz quiet_for=0 before now
  hz=$(getconf CLK_TCK)
  before=$(cpu_ticks)
  while ((SECONDS < until)); do
    sleep 1
    now=$(cpu_ticks)
    if ((now - before <= hz / 5)); then
      ((++quiet_for >= 2)) && return 0
    else
      quiet_for=0
    fi
    before=$now
  done
  echo "note: the program was still busy after $1 seconds" >&2
}

start_program
[ "/proc/$pid/exe" -ef "$program" ] || fail "process $pid is $(readlink "/proc/$pid/exe"), not the program"
sleep 1

# Open Folder (Ctrl+K Ctrl+O) and the folder typed into the picker's location field.
xdotool key --delay 150 ctrl+k ctrl+o
picker=$(timeout 60 xdotool search --sync --onlyvisible --name '^Open local folder$' | head -n1) ||
  fail "Ctrl+K Ctrl+O showed no folder picker"
xdotool windowactivate --sync "$picker" key ctrl+l
sleep 0.5
xdotool type --delay 30 "$folder/"
sleep 0.5
xdotool key Return
gone() { ! xdotool search --onlyvisible --name '^Open local folder$' >/dev/null; }
within 30 gone || fail "the folder picker did not take the typed folder"
xdotool windowactivate --sync "$window"

# Ctrl+` shows the folder's terminal and gives it the keyboard. It has started once a command typed
# there has run (keys typed before it is there go nowhere, so the command is typed again until it runs);
# Ctrl+U first drops whatever part of an earlier try reached the shell.
run_in_terminal() { xdotool key ctrl+u && xdotool type --delay 20 "$1" && xdotool key Return; }
for ((attempt = 0; attempt < 10; attempt++)); do
  xdotool key ctrl+grave
  sleep 1
  run_in_terminal "touch started"
  within 15 test -f "$folder/started" && break
done
[ -f "$folder/started" ] || fail "the folder's terminal ran no command typed into it"
quiet 60
start_kb=$(resident_kb)
echo "resident memory with the terminal started: $((start_kb / 1024)) MB"

for round in 1 2 3; do
  run_in_terminal "python3 print.py; touch printed-$round"
  within 600 test -f "$folder/printed-$round" || fail "print $round did not finish in the terminal"
  quiet 120
  now_kb=$(resident_kb)
  echo "resident memory after print $round (100 MB): $((now_kb / 1024)) MB"
done
grown_kb=$((now_kb - start_kb))
((grown_kb <= allowed_kb)) ||
  fail "the program's resident memory grew by $((grown_kb / 1024)) MB over three 100 MB prints (at most $((allowed_kb / 1024)) MB)"

close_window
echo "terminal memory: grew by $((grown_kb / 1024)) MB over three 100 MB prints"
