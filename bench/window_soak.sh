#!/usr/bin/env bash
# The desktop window's soak for a long time: the real program's page calls every kind of command in
# bursts, each followed by a quiet spell with no call at all, until the time is up. Prints the calls
# made and answered, the program's resident memory after the first burst (the anchor) and after the
# last, and whether the program lived to the end. The test command runs the same for about 2 minutes.
#
#   bench/window_soak.sh [MINUTES=30] [QUIET_SECONDS=20] [SOAK=build/test/tests/shell/window_soak]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-30}
quiet=${2:-20}
soak=$(realpath "${3:-build/test/tests/shell/window_soak}")
[ -x "$soak" ] || { echo "build it first: $soak" >&2; exit 1; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
tests/support/with-display "$soak" --minutes "$minutes" --quiet "$quiet" || status=$?
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
