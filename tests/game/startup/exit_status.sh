#!/usr/bin/env bash
# Runs the program with start-ups that fail and one that does not, and
# checks its exit code and its error lines: a failed start-up ends with
# code 1 and an ERROR line that names the failed step; a run on a data
# folder without any configuration uses the defaults and ends with 0.
# Usage: exit_status.sh <Lanternvale program>
set -euo pipefail
program=$(realpath "${1:?program}")
work=$(mktemp -d /tmp/kw_exit_status_XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/user"
failures=0

# <name> <read root> <expected code> <pattern of the one ERROR line naming the step>
check() {
  mkdir -p "$work/$1"
  printf 'read_path_pc %s\nwrite_path_pc %s\n' "$2" "$work/$1/write" > "$work/$1/KWCONFIG"
  local code=0
  (cd "$work/$1" && "$program" -headless -simframes 2 > "$work/$1.out" 2> "$work/$1.err") || code=$?
  if [ "$code" != "$3" ]; then
    echo "$1: exit code $code, expected $3"; cat "$work/$1.err"; failures=$((failures + 1)); return
  fi
  local named
  named=$(grep -c -E "^ERROR[^:]*: $4" "$work/$1.err" || true)
  if [ -n "$4" ] && [ "$named" != 1 ]; then
    echo "$1: $named ERROR lines name the failed step, expected 1"; cat "$work/$1.err"; failures=$((failures + 1))
    return
  fi
  if [ -z "$4" ] && grep -q '^ERROR' "$work/$1.err"; then
    echo "$1: a clean start logged an error"; cat "$work/$1.err"; failures=$((failures + 1)); return
  fi
  echo "$1: exit code $code"
}

# The data folder named by the configuration does not exist.
check missing-data "$work/nowhere" 1 'data folder ".*" does not exist'

# A pack of the data folder's pack list cannot be opened.
mkdir -p "$work/broken-pack/Data/Config" "$work/broken-pack/Win/Packs"
echo 'UsePackfiles = true' > "$work/broken-pack/Data/Config/Tessel.cfg"
ln -s "$work/nowhere/Base.~p" "$work/broken-pack/Win/Packs/Base.~p"
check unreadable-pack "$work/broken-pack" 1 'start-up: the resource system could not be created'

# A data folder without configuration is no failure: the defaults apply.
mkdir -p "$work/bare"
check no-configuration "$work/bare" 0 ''

[ "$failures" = 0 ] || exit 1
