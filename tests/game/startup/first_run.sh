#!/usr/bin/env bash
# What a newcomer sees on a first run that goes wrong.
#   root  started from the repository's root (not data/) without KWCONFIG:
#         exit code 1 and one ERROR line naming the data file it could not
#         find, the folder it looked in and the data folder to start in
#   help  an unknown switch ("-help"): its one warning lists the program's
#         switches, and the run goes on to a clean end
# Usage: first_run.sh <root|help> <Lanternvale program> <sample data folder>
set -euo pipefail
case=${1:?root or help}
program=$(realpath "${2:?program}")
sample=$(realpath "${3:?sample data folder}")
work=$(mktemp -d /tmp/kw_first_run_XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/user"

case "$case" in
root)
  # A repository root: the data folder beside the program's current folder.
  mkdir -p "$work/repo"
  ln -s "$sample" "$work/repo/data"
  code=0
  (cd "$work/repo" && unset KWS_PROJECT && "$program" -headless -simframes 2 > "$work/out" 2> "$work/err") || code=$?
  [ "$code" = 1 ] || { echo "exit code $code, expected 1"; cat "$work/err"; exit 1; }
  expected="ERROR: start-up: the data file \"Data/Config/TesselDefault.cfg\" was not found in the data folder \"$work/repo\" (the current folder, as no KWCONFIG names another): start the program in \"$work/repo/data\" (cd data), or name the data folder as read_path_pc in a KWCONFIG file"
  grep -qxF "$expected" "$work/err" || { echo "no line"; echo "$expected"; echo "in:"; cat "$work/err"; exit 1; }
  # The generic "could not be created" line gives way to it.
  if grep -q 'could not be created' "$work/err"; then echo "the generic start-up error is still there"; cat "$work/err"; exit 1; fi
  echo "$expected"
  ;;
help)
  mkdir -p "$work/cwd" "$work/write"
  printf 'read_path_pc %s\nwrite_path_pc %s\n' "$sample" "$work/write" > "$work/cwd/KWCONFIG"
  code=0
  (cd "$work/cwd" && "$program" -help -headless -width 320 -height 180 -simframes 2 > "$work/out" 2> "$work/err") ||
    code=$?
  [ "$code" = 0 ] || { echo "exit code $code, expected 0"; cat "$work/err"; exit 1; }
  expected='WARN Game: "-help" ignored: not a switch of this program (its switches: -width N, -height N, -fullscreen, -window, -syncframerate, -novsync, -ssaa2x, -ssaa4x, -simframes N, -sdl, -headless)'
  [ "$(grep -c 'not a switch of this program' "$work/err")" = 1 ] || { echo "not one warning"; cat "$work/err"; exit 1; }
  grep -qxF "$expected" "$work/err" || { echo "no line"; echo "$expected"; echo "in:"; grep 'not a switch' "$work/err"; exit 1; }
  grep -q '^Simulated 2 frames' "$work/out" || { echo "the run did not go on"; cat "$work/out"; exit 1; }
  echo "$expected"
  ;;
*) echo "unknown case $case"; exit 2 ;;
esac
