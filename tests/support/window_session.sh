# Pieces the window tests share. Source it after setting `program` (the program to start), `shot`
# (window_shot) and, for tests that keep pictures, `screenshots`; then call begin_window_test. `pid` (the
# program) and `window` (its window, once shown) are set by start_program.

# Gives the test a home of its own (the profile and the exercise folder `folder` live there) and arranges for
# the program, any busy loops and that home to go when the script ends, however it ends. $1 names the test's
# pictures: a failure leaves the window as it was in $screenshots/$1-failed.png.
begin_window_test() {
  test_name=$1
  home=$(mktemp -d "/tmp/tavelorn-$1-XXXXXX")
  pid= window= loops=()
  trap end_window_test EXIT
  export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
  folder=$home/exercises
  mkdir -p "$folder" ${screenshots:+"$screenshots"}
}

end_window_test() {
  stop_busy_loops
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    timeout 20 tail --pid="$pid" -f /dev/null || kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$home" 2>/dev/null || true
}

# Says what failed, and that the program ended by itself where it did, leaves a picture of the window where
# the test keeps pictures, and ends the test.
fail() {
  echo "FAIL: $*" >&2
  if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
    local status=0
    wait "$pid" || status=$?
    pid=
    echo "FAIL: the program ended by itself, exit status $status (above 128: killed by signal $((status - 128)))" >&2
  fi
  [ -n "${screenshots:-}" ] && [ -n "${window:-}" ] &&
    "$shot" "$window" "$screenshots/$test_name-failed.png" >/dev/null 2>&1
  exit 1
}

# For the benchmarks that drive the desktop window: stops unless the files named are built and the tools
# that drive the window are here.
needs_built() {
  local file tool
  for file in "$@"; do
    [ -x "$file" ] || { echo "build it first: $file" >&2; exit 1; }
  done
  for tool in xdotool wmctrl python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
  done
}

# Runs the calling script again, with the arguments given, on a private X display with a window manager
# when none is set.
on_a_display() {
  [ -n "${DISPLAY:-}" ] || exec "$(dirname "${BASH_SOURCE[0]}")/with-display" "$0" "$@"
}

# $1 (4 if not given) busy loops of the lowest priority, as other work on a student's computer, until
# stop_busy_loops.
start_busy_loops() {
  local n
  for ((n = 0; n < ${1:-4}; n++)); do
    nice -n 19 sh -c 'while :; do :; done' &
    loops+=($!)
  done
}

stop_busy_loops() {
  local loop
  for loop in "${loops[@]}"; do kill "$loop" 2>/dev/null || true; done
  for loop in "${loops[@]}"; do wait "$loop" 2>/dev/null || true; done
  loops=()
}

# Waits up to $1 seconds for a condition.
within() {
  local until=$((SECONDS + $1))
  shift
  while ((SECONDS < until)); do "$@" && return 0; sleep 0.1; done
  return 1
}

# Waits for the file $2 to hold the text $3, for as long as it keeps changing: it gives up only after $1
# seconds in which the file stayed as it was (a busy page may still be working through the typed keys,
# saving as it goes, long after xdotool has sent the last one).
holds_in_time() {
  local quiet=$1 file=$2 expected=$3 last now until=$((SECONDS + $1))
  last=$(cat "$file" 2>/dev/null || true)
  while ((SECONDS < until)); do
    now=$(cat "$file" 2>/dev/null || true)
    [ "$now" = "$expected" ] && return 0
    [ "$now" != "$last" ] && last=$now until=$((SECONDS + quiet))
    sleep 0.1
  done
  return 1
}

# The window's place and size as X, Y, WIDTH and HEIGHT.
geometry() { eval "$(xdotool getwindowgeometry --shell "$window")"; }

# Waits until the window's picture holds still for a moment (the view is drawn with the CPU, slowly on a
# busy machine), at most $1 seconds.
settle() {
  local previous=$home/settle-a.png current=$home/settle-b.png
  "$shot" "$window" "$previous" >/dev/null 2>&1 || true
  for ((i = 0; i < $1 * 2; i++)); do
    sleep 0.5
    "$shot" "$window" "$current" >/dev/null 2>&1 || continue
    cmp -s "$previous" "$current" && return 0
    mv "$current" "$previous"
  done
}

# Waits up to $2 seconds (60 if not given) for the program to end after $1 (what ended it), and checks that it
# ended well.
ended_well() {
  timeout "${2:-60}" tail --pid="$pid" -f /dev/null || fail "the program did not end after $1"
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "exit status $status after $1"
}

# Closes the window as the window manager does, and waits for the program to end well.
close_window() {
  wmctrl -i -c "$window"
  ended_well "its window closed" "$@"
}

# Starts the program in the background and waits for its window, which gets the keyboard. It runs without a
# network (a namespace with loopback only) where the system allows it, so that it starts offline whatever
# the machine has: the teaching service is unreachable either way.
start_program() {
  if [ -z "${offline+set}" ]; then
    offline=()
    if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
      # shellcheck disable=SC2016 # the inner shell expands them
      offline=(unshare -n sh -c 'ip link set lo up && exec "$0" "$@"')
    else
      echo "note: no network namespace here; the program starts with the machine's network" >&2
    fi
  fi
  "${offline[@]}" "$program" &
  pid=$!
  window=$(timeout 90 xdotool search --sync --onlyvisible --name '^Tavelorn$' | head -n1) ||
    fail "the window was not shown"
  xdotool windowactivate --sync "$window"
}

# Stores the folder $1 as the one the program opens at its next start, as File > Open Folder leaves it. The
# profile must exist: the program has started once.
store_folder() {
  python3 - "$XDG_CONFIG_HOME/io.tavelorn.desktop/tavelorn.db" "$1" <<'EOF' || fail "the folder could not be stored"
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO app_setting (key, value) VALUES ('local_folder', ?) "
           "ON CONFLICT(key) DO UPDATE SET value = excluded.value", (sys.argv[2],))
db.commit()
EOF
}

# Whether the folder picker ("Open local folder") is shown.
picker_shown() { xdotool search --onlyvisible --name '^Open local folder$' >/dev/null; }

# Chooses the folder $1 in the folder picker that is shown, through its location field, and waits for the
# picker to go.
choose_in_picker() {
  local picker
  picker=$(xdotool search --onlyvisible --name '^Open local folder$' | head -n1)
  xdotool windowactivate --sync "$picker" key ctrl+l
  sleep 0.5
  xdotool type --delay 30 "$1/"
  sleep 0.5
  xdotool key Return
  picker_gone() { ! picker_shown; }
  within 30 picker_gone || fail "the folder picker did not take the folder"
}

# The first start makes the profile, and the folder $folder is then the one the program comes back to: it
# starts again there and waits for the window's picture to settle, its place and size read (geometry).
start_in_folder() {
  start_program
  close_window
  store_folder "$folder"
  start_program
  settle 60
  geometry
}

# Shows the terminal of the open folder $1 (Ctrl+`, which gives it the keyboard) and waits until a command
# typed there has run: keys typed before its shell is there go nowhere, so the command is typed again (Ctrl+U
# first drops whatever part of an earlier try reached the shell) until it runs.
start_folder_terminal() {
  local attempt
  for ((attempt = 0; attempt < 10; attempt++)); do
    xdotool key ctrl+grave
    sleep 1
    xdotool key ctrl+u && xdotool type --delay 20 "touch started" && xdotool key Return
    within 15 test -f "$1/started" && return 0
  done
  fail "the folder's terminal ran no command typed into it"
}

# Opens main.py from the explorer (its row is the first under the folder's), waits for the editor to show
# its text, and presses on the editor's text once the page has settled. Needs `pixels`.
open_main_py() {
  settle 30
  "$shot" "$window" "$home/listed.png" || fail "no picture of the listed folder"
  geometry
  xdotool mousemove $((X + 150)) $((Y + 205)) click 1
  code_box=(340 100 1260 240)
  shown() {
    "$shot" "$window" "$home/now.png" >/dev/null 2>&1 &&
      (($(pixels ink-differing "$home/now.png" "$home/listed.png" "${code_box[@]}") > 5))
  }
  within 90 shown || fail "main.py did not open in the editor"
  # The terminal that the file brought forward may take the keys once it is drawn: the press on the editor
  # comes after the page has settled.
  settle 20
  xdotool mousemove $((X + WIDTH * 6 / 10)) $((Y + HEIGHT * 3 / 10)) click 1
}
