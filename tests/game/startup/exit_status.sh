#!/usr/bin/env bash
# Runs the program with start-ups that fail and one that does not, and
# checks its exit code and its error lines: a failed start-up ends with
# code 1 and an ERROR line that names the failed step.
# Usage: exit_status.sh <Lanternvale program> <sample data folder>
set -euo pipefail
program=$(realpath "${1:?program}")
sample=$(realpath "${2:?sample data folder}")
work=$(mktemp -d /tmp/kw_exit_status_XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/user"
failures=0

# <name> <read root, - for no KWCONFIG> <expected code> <pattern of the one ERROR line naming the step>
# [KWS_PROJECT]
check() {
  mkdir -p "$work/$1"
  if [ "$2" != - ]; then
    printf 'read_path_pc %s\nwrite_path_pc %s\n' "$2" "$work/$1/write" > "$work/$1/KWCONFIG"
  fi
  local code=0
  (cd "$work/$1" && if [ -n "${5:-}" ]; then export KWS_PROJECT="$5"; fi &&
    "$program" -headless -simframes 2 > "$work/$1.out" 2> "$work/$1.err") || code=$?
  if [ "$code" != "$3" ]; then
    echo "$1: exit code $code, expected $3"; cat "$work/$1.err"; failures=$((failures + 1)); return
  fi
  local named
  named=$(grep -c -E "^ERROR[^:]*: $4" "$work/$1.err" || true)
  local errors
  errors=$(grep -c '^ERROR' "$work/$1.err" || true)
  if [ -n "$4" ] && { [ "$named" != 1 ] || [ "$errors" != "${errors_expected:-1}" ]; }; then
    echo "$1: $named of $errors ERROR lines name the failed step, expected 1 of ${errors_expected:-1}"
    cat "$work/$1.err"
    failures=$((failures + 1))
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
# The pack list's own ERROR ("PL <count> <path>") names the pack first.
errors_expected=2 check unreadable-pack "$work/broken-pack" 1 'start-up: the resource system could not be created'

# KWS_PROJECT names a data folder that does not exist, and the current
# folder has no KWCONFIG to name another.
check missing-project - 1 'data folder ".*/nowhere" \(KWS_PROJECT\) does not exist' "$work/nowhere"

# Packed sample data whose Base pack is missing, not a pack, or cut.
packed() {
  mkdir -p "$work/$1"
  cp -r "$sample/." "$work/$1/data"
}
packed no-base
rm "$work/no-base/data/Win/Packs/Base.~p" "$work/no-base/data/Win/Packs/Base.~h"
check no-base "$work/no-base/data" 1 'start-up: the Base pack Win/Packs/Base.~p is missing or not a valid pack'
packed base-not-a-pack
head -c 100 /dev/zero > "$work/base-not-a-pack/data/Win/Packs/Base.~h"
check base-not-a-pack "$work/base-not-a-pack/data" 1 \
  'start-up: the Base pack Win/Packs/Base.~p is missing or not a valid pack'
packed base-cut
truncate -s 100 "$work/base-cut/data/Win/Packs/Base.~p"
check base-cut "$work/base-cut/data" 1 'start-up: .*Win/Packs/Base.~p cannot be read \(its data build stamp did not load\)'

# A data folder without configuration takes the defaults, but without the
# visual-types table, which every frame reads, start-up stops and names the
# first data file missing from the folder (the visual-types line names the
# resource first).
mkdir -p "$work/bare"
errors_expected=2 check no-configuration "$work/bare" 1 \
  'start-up: the data file "Data/Config/TesselDefault.cfg" was not found in the data folder ".*/bare", which .*/no-configuration/KWCONFIG names: set its read_path_pc to the game.s data folder'

[ "$failures" = 0 ] || exit 1
