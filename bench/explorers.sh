#!/usr/bin/env bash
# The explorers at real-world sizes in the real workbench (Chromium, the fake teaching service): a local
# folder of 50,000 files and an online workspace of 100,000 items, each figure beside its budget.
# Usage: bench/explorers.sh [PROGRAM]; BENCH_FILES and BENCH_ITEMS set the sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/test/tavelorn}")
[ -x "$program" ] || { echo "build the program first (scripts/test builds build/test/tavelorn)" >&2; exit 1; }
cd web
TAVELORN_PROGRAM="$program" npx vitest run -c e2e/bench/bench.config.ts --reporter=dot --silent=false
