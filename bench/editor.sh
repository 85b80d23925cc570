#!/usr/bin/env bash
# The code editor's figures, measured in Chromium inside the real program's page: the syntax check of
# 5,000-line Python and Java files, completion round trips to the user's Python, and the editor's share of
# the built page (brotli). Usage: bench/editor.sh [PROGRAM]; BENCH_RUNS sets the number of runs (30).
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/test/tavelorn}")
[ -x "$program" ] || { echo "build the program first (scripts/test builds build/test/tavelorn)" >&2; exit 1; }
cd web
TAVELORN_PROGRAM="$program" npx vitest run -c e2e/fixtures/editor/bench.config.ts --reporter=dot --silent=false
