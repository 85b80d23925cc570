#!/usr/bin/env bash
# What an idle desktop window costs: the program's window with a folder open sits still for SECONDS after
# a last key, first with the code editor focused, then with the folder's terminal focused, and the CPU
# time of the program and of its web process over that spell is given as a share of one core (other
# processes it started, its network process and the terminal's shell among them, apart). The spell starts
# REST seconds after the key (by default two more than the 10 s after which a text cursor stops blinking,
# as GTK's own text fields do). The anchor is a bare GTK + WebKitGTK window showing a one-line page
# (bench/bare_window), drawn the same way, idle for as long. Budget: 2 % of a core, program and web
# process together.
# Runs on a private X display with a window manager when none is set; GTK reads its cursor settings from
# the profile's gtk-4.0/settings.ini there (BENCH_GTK_SETTINGS, e.g. "gtk-cursor-blink=false", adds lines).
#
#   bench/idle_window.sh [SECONDS=60] [PROGRAM=build/test/tavelorn] [BENCH_BUILD=build/test/bench]
#   (BENCH_REST: seconds from the last key to the spell, 12)
set -euo pipefail
cd "$(dirname "$0")/.."
spell=${1:-60}
program=$(realpath "${2:-build/test/tavelorn}")
tools=$(realpath "${3:-build/test/bench}")
rest=${BENCH_REST:-12}
# shellcheck source=../tests/support/window_session.sh
. tests/support/window_session.sh
needs_built "$program" "$tools/bare_window" "$tools/typing_probe"
on_a_display "$spell" "$program" "$tools"

begin_window_test idle-window
# The terminal's shell: a plain one, with nothing of a user's start-up files.
export SHELL=/bin/sh
mkdir -p "$XDG_CONFIG_HOME/gtk-4.0"
printf 'def greet(name):\n    return f"Hello, {name}!"\n\n\nprint(greet("idle"))\n' >"$folder/main.py"
if [ -n "${BENCH_GTK_SETTINGS:-}" ]; then
  printf '[Settings]\n%s\n' "$BENCH_GTK_SETTINGS" >"$XDG_CONFIG_HOME/gtk-4.0/settings.ini"
fi

wait_window() { timeout 90 xdotool search --sync --onlyvisible --name "$1" | head -n1; }
close_and_wait() {
  wmctrl -i -c "$1"
  timeout 60 tail --pid="$pid" -f /dev/null || kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}

# CPU milliseconds of PID ("process"), of its web process ("web") and of every other process under it
# ("other") over SECONDS, as "process=… web=… other=…".
usage_over() {
  python3 - "$1" "$2" <<'EOF'
import os, sys, time
root, seconds = int(sys.argv[1]), float(sys.argv[2])
tick = os.sysconf("SC_CLK_TCK")

def stat(pid):
    try:
        text = open(f"/proc/{pid}/stat").read()
    except OSError:
        return None
    name = text[text.index("(") + 1 : text.rindex(")")]
    fields = text[text.rindex(")") + 2 :].split()
    return name, int(fields[1]), int(fields[11]) + int(fields[12])

def usage():
    table = {pid: s for pid in map(int, filter(str.isdigit, os.listdir("/proc"))) if (s := stat(pid))}
    def under(pid):
        for _ in range(32):
            if pid not in table or pid <= 1:
                return False
            pid = table[pid][1]
            if pid == root:
                return True
        return False
    kinds = {"process": 0, "web": 0, "other": 0}
    for pid, (name, _, ticks) in table.items():
        if pid == root:
            kinds["process"] += ticks
        elif under(pid):
            kinds["web" if name.startswith("WebKitWebProces") else "other"] += ticks
    return kinds

before = usage()
time.sleep(seconds)
after = usage()
print(" ".join(f"{k}={(after[k] - before[k]) * 1000 / tick:.0f}" for k in before))
EOF
}
# One row: what SECONDS of idling cost, in ms and as a share of one core.
row() {
  local label=$1 process web other
  eval "$2"
  awk -v label="$label" -v p="$process" -v w="$web" -v o="$other" -v s="$spell" 'BEGIN {
    printf "  %-38s %5.2f %% of a core (process %5.2f %% + web process %5.2f %%; others %5.2f %%)\n",
      label, (p + w) / s / 10, p / s / 10, w / s / 10, o / s / 10 }'
}
share() {
  local process web other
  eval "$1"
  awk -v p="$process" -v w="$web" -v s="$spell" 'BEGIN { printf "%.2f", (p + w) / s / 10 }'
}

echo "idle for ${spell} s, starting ${rest} s after the last key (program $program)"

# The program starts offline, as the window tests start it; a first start makes the profile, and the
# folder is then stored as the one to open, as File > Open Folder leaves it.
offline=()
if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
  # shellcheck disable=SC2016 # the inner shell expands them
  offline=(unshare -n sh -c 'ip link set lo up && exec "$0" "$@"')
fi
"${offline[@]}" "$program" >"$home/program.log" 2>&1 &
pid=$!
close_and_wait "$(wait_window '^Tavelorn$')"
store_folder "$folder"

"${offline[@]}" "$program" >"$home/program.log" 2>&1 &
pid=$!
window=$(wait_window '^Tavelorn$') || fail "the window was not shown"
xdotool windowactivate --sync "$window"
"$tools/typing_probe" --quiet "$pid" || true
# The folder's one file is the explorer's first file row; the editor fills the middle of the window.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 135)) $((Y + 205)) click 1
"$tools/typing_probe" --quiet "$pid" || true
# The terminal that came with the folder may take the keys once it is drawn: the press on the editor
# comes once the window is quiet.
xdotool mousemove $((X + WIDTH * 6 / 10)) $((Y + HEIGHT * 3 / 10)) click 1
sleep 0.5
xdotool key End
sleep "$rest"
editor=$(usage_over "$pid" "$spell")
row "editor focused" "$editor"

# Ctrl+` shows the folder's terminal and gives it the keyboard; the key is a space and its rubbing out.
xdotool windowactivate --sync "$window" key ctrl+grave
sleep 2
xdotool key space BackSpace
sleep "$rest"
terminal=$(usage_over "$pid" "$spell")
row "terminal focused" "$terminal"
close_and_wait "$window"

"$tools/bare_window" >/dev/null 2>&1 &
pid=$!
window=$(wait_window '^bare window$') || fail "the bare window was not shown"
"$tools/typing_probe" --quiet "$pid" || true
sleep "$rest"
anchor=$(usage_over "$pid" "$spell")
row "bare window (anchor)" "$anchor"
close_and_wait "$window"

printf '  %-38s editor %s %% | terminal %s %% | bare window %s %% (budget 2 %%)\n' "program and web process" \
  "$(share "$editor")" "$(share "$terminal")" "$(share "$anchor")"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
