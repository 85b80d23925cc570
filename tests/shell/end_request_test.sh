#!/usr/bin/env bash
# The desktop program asked to end (SIGTERM, as a logout or `kill` asks) while its window is shown: it ends
# by itself, with status 0, as when its window is closed, so that what it started ends with it. Run under
# tests/support/with-display.
# Usage: end_request_test.sh PROGRAM
set -euo pipefail
program=$1
home=$(mktemp -d /tmp/tavelorn-end-XXXXXX)
pid=
trap 'if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi; rm -rf "$home" 2>/dev/null || true' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache

fail() { echo "FAIL: $*" >&2; exit 1; }
# Sends SIGTERM and waits up to 30 seconds for the program to end; fails unless it ended with status 0.
end_it() {
  kill -TERM "$pid"
  for ((i = 0; i < 300; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "$1: still running 30 seconds after SIGTERM"
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "$1: ended with status $status (above 128: killed by signal $((status - 128)))"
}

"$program" &
pid=$!
timeout 60 xdotool search --sync --onlyvisible --name '^Tavelorn$' >/dev/null || fail "the window was not shown"
end_it "with the window shown"
echo "PASS"
