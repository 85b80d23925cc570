#!/usr/bin/env bash
# Start-up and memory of the desktop program against a bare GTK + WebKitGTK window showing a
# one-line page (bench/bare_window: shown at once, maximised as the program's first window is, and
# drawing the way the program draws), side by side in one run, on a private X display with a window
# manager:
#   - start-up: from launch until the window is shown (bench/window_probe polls every 5 ms), with one
#     profile reused from run to run (the main figures: what a user meets every day) and with a fresh
#     profile for every run (a first start);
#   - launch to the interface painted: until the window's picture is the one it settles on (for the
#     program its whole workbench, for the anchor its one line);
#   - memory: the PSS of the program and every process it started, once its picture held still (in
#     the reused profile among the main figures, and in the fresh one, whose start sends the install
#     report: see the stand-in below).
# The program and its anchor alternate run by run; medians are printed with their ratio. Both draw
# with the CPU when TAVELORN_RENDERING is "cpu" or, unless it is "gpu", where the display's GL is a
# software renderer (as on the private display, which draws GL in software).
#
#   bench/startup.sh [RUNS=10] [PROGRAM=build/test/tavelorn] [BENCH_BUILD=build/test/bench]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
program=$(realpath "${2:-build/test/tavelorn}")
tools=$(realpath "${3:-build/test/bench}")
settle=${SETTLE_SECONDS:-3}
for file in "$program" "$tools/window_probe" "$tools/bare_window"; do
  [ -x "$file" ] || { echo "build it first: $file" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  exec tests/support/with-display "$0" "$runs" "$program" "$tools"
fi

work=$(mktemp -d /tmp/tavelorn-startup-XXXXXX)
endpoint=
trap '[ -n "$endpoint" ] && kill "$endpoint"; rm -rf "$work"' EXIT
# A program built for a teaching service on a loopback port (as the test build is) sends its install
# report there: a stand-in accepts it, so that the reused profile sends it once, as a student's computer
# does, and every fresh profile sends it at its first start. With no service answering, every start
# would send it again (and load the HTTP client for it).
origin=$(sed -n 's/^TAVELORN_SERVICE_ORIGIN:[A-Z]*=//p' "$(dirname "$program")/CMakeCache.txt" 2>/dev/null || true)
if [[ $origin =~ ^http://(localhost|127\.0\.0\.1):([0-9]+)$ ]]; then
  exec {endpoint_out}< <(exec python3 bench/install_endpoint.py "${BASH_REMATCH[2]}")
  endpoint=$!
  read -r -u "$endpoint_out" _ || { echo "the install endpoint's stand-in did not start" >&2; exit 1; }
fi
# The graphics driver's shader cache belongs to the computer, not to a profile: one cache for every
# run, warmed by the first launches below, so that "fresh profile" measures a first start of the
# program rather than a first start of the driver.
export MESA_SHADER_CACHE_DIR=$work/shader-cache

# One measured launch in the profile folder $1: prints "<shown ms> <pss kB> <painted ms>".
launch() {
  local home=$1 title=$2
  shift 2
  mkdir -p "$home"
  XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    "$tools/window_probe" "$title" "$settle" "$@"
}

declare -A samples
record() { samples[$1]+="$2 "; }

# The reused profiles are made once before the measured runs.
launch "$work/reused-program" Tavelorn "$program" >/dev/null
launch "$work/reused-bare" "bare window" "$tools/bare_window" >/dev/null
for ((i = 0; i < runs; i++)); do
  read -r ms kb painted < <(launch "$work/fresh-program-$i" Tavelorn "$program")
  record fresh-program "$ms"
  record memory-fresh-program "$kb"
  record painted-fresh-program "$painted"
  read -r ms kb painted < <(launch "$work/fresh-bare-$i" "bare window" "$tools/bare_window")
  record fresh-bare "$ms"
  record memory-fresh-bare "$kb"
  record painted-fresh-bare "$painted"
  read -r ms kb painted < <(launch "$work/reused-program" Tavelorn "$program")
  record reused-program "$ms"
  record memory-program "$kb"
  record painted-reused-program "$painted"
  read -r ms kb painted < <(launch "$work/reused-bare" "bare window" "$tools/bare_window")
  record reused-bare "$ms"
  record memory-bare "$kb"
  record painted-reused-bare "$painted"
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
compare() {
  local what=$1 ours=$2 anchor=$3 unit=$4 scale=$5
  local a b
  a=$(echo "${samples[$ours]}" | median)
  b=$(echo "${samples[$anchor]}" | median)
  awk -v what="$what" -v a="$a" -v b="$b" -v unit="$unit" -v scale="$scale" -v n="$runs" 'BEGIN {
    printf "%-32s %-8s %9.1f %s | %-28s %9.1f %s | ratio %.2f (medians of %d)\n",
      what, "program", a / scale, unit, "bare GTK + WebKitGTK window", b / scale, unit, a / b, n }'
}
echo "teaching service: ${origin:-unknown}, $([ -n "$endpoint" ] && echo "install reports accepted by a stand-in" || echo "no stand-in: a start may send its install report")"
echo "rendering: TAVELORN_RENDERING=${TAVELORN_RENDERING:-(unset: the CPU where GL is software)}, LIBGL_ALWAYS_SOFTWARE=${LIBGL_ALWAYS_SOFTWARE:-}"
echo "main figures (profile reused from run to run; budgets: painted 1.4x, memory 1.2x):"
compare "start-up, reused profile" reused-program reused-bare ms 1
compare "interface painted, reused profile" painted-reused-program painted-reused-bare ms 1
compare "memory (PSS, all procs), reused" memory-program memory-bare MB 1024
echo "first start (fresh profile each run, shader cache warm):"
compare "start-up, fresh profile" fresh-program fresh-bare ms 1
compare "interface painted, fresh profile" painted-fresh-program painted-fresh-bare ms 1
compare "memory (PSS, all procs), fresh" memory-fresh-program memory-fresh-bare MB 1024
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
