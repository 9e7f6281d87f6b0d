#!/usr/bin/env bash
# Sends SIGTERM to the program while a script of its start-up never ends
# and checks that it is gone within a second, with exit code 1 and the one
# ERROR line "start-up: interrupted". The second is the program's own
# processor time after the signal: on a loaded machine the wall clock also
# counts the time others held the processors. A program that waits for
# something that never comes spends none, so ten seconds of wall time end
# the wait as well.
# Usage: interrupt.sh <Lanternvale program>
set -euo pipefail
program=$(realpath "${1:?program}")
work=$(mktemp -d /tmp/kw_interrupt_XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/user"
# The second measures how soon the program answers the signal; the
# sanitizer's leak scan at exit would add its own time under a loaded
# machine, and leaks on the start-up paths are checked by the other
# program tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
failures=0

# The processor time a process has spent, in clock ticks (user + system).
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2> /dev/null) || { echo 0; return; }
  # The fields after the command name, which is in parentheses.
  set -- ${stat##*) }
  echo $((${12} + ${13}))
}


# <name> <script file under the data folder> <log line that comes just before it runs>
check() {
  local folder="$work/$1"
  mkdir -p "$folder/Data/Config"
  printf 'read_path_pc %s\nwrite_path_pc %s\n' "$folder" "$folder/write" > "$folder/KWCONFIG"
  echo 'while true do end' > "$folder/$2"
  (cd "$folder" && exec "$program" -headless -simframes 0 > "$folder.out" 2> "$folder.err") &
  local pid=$!
  local waited=0
  while ! grep -q -F "$3" "$folder.err" 2> /dev/null; do
    if ! kill -0 "$pid" 2> /dev/null || [ "$waited" -ge 600 ]; then
      echo "$1: the program never reached the script"; cat "$folder.err"
      kill -KILL "$pid" 2> /dev/null || true; wait "$pid" || true
      failures=$((failures + 1)); return
    fi
    sleep 0.1; waited=$((waited + 1))
  done
  # Inside the endless loop once the program has spent a fifth of a second
  # of processor time after the line: waiting for that, not for a wall
  # time, holds on a loaded machine too.
  local before
  before=$(cpu_ticks "$pid")
  waited=0
  while [ $(($(cpu_ticks "$pid") - before)) -lt 20 ]; do
    if ! kill -0 "$pid" 2> /dev/null || [ "$waited" -ge 6000 ]; then
      echo "$1: the program never ran the script's loop"; cat "$folder.err"
      kill -KILL "$pid" 2> /dev/null || true; wait "$pid" || true
      failures=$((failures + 1)); return
    fi
    sleep 0.01; waited=$((waited + 1))
  done
  local start=${EPOCHREALTIME/[.,]/}
  before=$(cpu_ticks "$pid")
  kill -TERM "$pid"
  # A program still there after a second of its own time (or ten of the
  # wall clock) is killed: its code then says so.
  (
    waited=0
    while kill -0 "$pid" 2> /dev/null; do
      if [ $(($(cpu_ticks "$pid") - before)) -ge 100 ] || [ "$waited" -ge 1000 ]; then
        kill -KILL "$pid" 2> /dev/null; break
      fi
      sleep 0.01; waited=$((waited + 1))
    done
  ) &
  local watchdog=$!
  local code=0
  wait "$pid" || code=$?
  local end=${EPOCHREALTIME/[.,]/}
  local took=$(((end - start) / 1000))
  kill "$watchdog" 2> /dev/null || true
  wait "$watchdog" 2> /dev/null || true
  if [ "$code" = 137 ]; then
    echo "$1: still running a second after SIGTERM ($took ms of wall time)"; failures=$((failures + 1)); return
  fi
  if [ "$code" != 1 ]; then
    echo "$1: exit code $code, expected 1"; cat "$folder.err"; failures=$((failures + 1)); return
  fi
  local lines
  lines=$(grep -c -x -E '^ERROR[^:]*: start-up: interrupted' "$folder.err" || true)
  if [ "$lines" != 1 ]; then
    echo "$1: $lines lines say start-up was interrupted, expected 1"; cat "$folder.err"
    failures=$((failures + 1)); return
  fi
  echo "$1: gone within $took ms of wall time, exit code $code"
}

check configuration Data/Config/Tessel.cfg 'user folder:'
# The level list is logged just before the boot script runs.
check boot-script Data/Config/boot.lua 'levels: 0 known'

[ "$failures" = 0 ] || exit 1
