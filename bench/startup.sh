#!/usr/bin/env bash
# Start-up time of the desktop program: from launch until the interface has shown its window.
# Runs on a private X display with a window manager. Usage: bench/startup.sh [RUNS] [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
program=${2:-build/run/tavelorn}
[ -x "$program" ] || { echo "build the program first (scripts/run builds build/run/tavelorn)" >&2; exit 1; }

measure() {
  local home times=() i start window end
  home=$(mktemp -d /tmp/tavelorn-bench-XXXXXX)
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache "$program" &
    local pid=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Tavelorn$' | head -n1)
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
    wmctrl -i -c "$window"
    wait "$pid"
  done
  rm -rf "$home"
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "start-up to visible window: median %d ms, min %d ms, max %d ms over %d runs\n", a[int((NR+1)/2)], a[1], a[NR], NR}'
}

if [ -z "${DISPLAY:-}" ]; then
  exec tests/support/with-display "$0" "$runs" "$program"
fi
measure
