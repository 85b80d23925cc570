#!/usr/bin/env bash
# The interface's budgets in one run, each figure beside its anchor or limit:
#   - the embedded interface, brotli-compressed (bench/assets.mjs): at most 3.1 MB, the biggest files,
#     and what the first screen loads against what loads on demand;
#   - launch to the full interface painted, and the memory of all the program's processes, against a
#     bare GTK + WebKitGTK window showing a one-line page (bench/startup.sh): at most 1.2x and 1.25x;
#   - typing into a 5,000-line file in the real workbench in Chromium (bench/typing.mjs): the longest
#     main-thread task while typing beside the idle page's, and the saves and checks asked for while
#     the keys came faster than their pauses (none belong on the typing path).
#
#   bench/interface.sh [RUNS=5] [PROGRAM=build/test/tavelorn] [BENCH_BUILD=build/test/bench]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
program=$(realpath "${2:-build/test/tavelorn}")
tools=$(realpath "${3:-build/test/bench}")
dist=$(dirname "$program")/web-dist
[ -d "$dist" ] || { echo "no built interface beside the program: $dist" >&2; exit 1; }

echo "== interface assets ($dist)"
node bench/assets.mjs "$dist"
echo
echo "== launch and memory against a bare window ($runs runs each; budgets: painted <= 1.20, memory <= 1.25)"
bench/startup.sh "$runs" "$program" "$tools"
echo
echo "== typing (Chromium against tavelorn --serve)"
node bench/typing.mjs "$program"
echo
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
