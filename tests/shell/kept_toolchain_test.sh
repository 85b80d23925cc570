#!/usr/bin/env bash
# The real program on a display, started again with the same PATH: the toolchain detection kept from the
# last start answers the boot, and the tools are asked only once the window is shown. Run under
# tests/support/with-display.
set -euo pipefail
program=$1
shot=
# shellcheck source=../support/window_session.sh
. "$(dirname "$0")/../support/window_session.sh"
begin_window_test kept-toolchain
tools=$home/tools
kept=$XDG_CONFIG_HOME/io.tavelorn.desktop/toolchain.json

# The first Python candidate, in front of the system's tools: it notes whether the window was shown when it
# was asked.
mkdir -p "$tools"
cat >"$tools/python3.14" <<EOF
#!/bin/sh
if xdotool search --onlyvisible --name '^Tavelorn\$' >/dev/null 2>&1; then
  echo shown >>'$home/asked'
else
  echo hidden >>'$home/asked'
fi
echo 'Python 3.14.0'
EOF
chmod +x "$tools/python3.14"
export PATH=$tools:/usr/bin:/bin
asked_twice() { [ "$(wc -l <"$home/asked")" -ge 2 ]; }

# First start: nothing is kept, so the boot waits for the tools; what they said is kept.
start_program
[ "$(cat "$home/asked")" = hidden ] || fail "the first start showed its window before the tools were asked"
within 60 test -f "$kept" || fail "nothing was kept after the first start"
grep -q '"python_version":"Python 3.14.0"' "$kept" || fail "unexpected kept detection: $(cat "$kept")"
close_window

# The next start answers the boot with the kept detection: the tools are asked after the window shows.
start_program
within 60 asked_twice || fail "the tools were not asked after the window was shown"
[ "$(tail -n1 "$home/asked")" = shown ] || fail "the tools were asked before the window was shown"
close_window
echo "PASS"
