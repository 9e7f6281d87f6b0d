#!/usr/bin/env bash
# Plays the shipped walk ("Walk.input", written by tools/kwwalk at build
# time) twice with the read root data/Replays/Walk in a temporary write
# root: the player walks from her start to the level's treasure chests,
# opens them and wears the pumpkin costume. Both playbacks must print the
# same state line at exit and the same checksum lines. The second runs with
# a file layer that holds back every read of the loading threads (the
# slow-I/O library, preloaded): the simulation must not depend on when its
# loads finish. The frames are drawn at 320 x 180, which keeps the
# software rasteriser cheap.
# Usage: walk_replay.sh <Lanternvale program> <repository root> <Walk.input> [<slow-I/O library>]
set -euo pipefail
program=${1:?program}
repo=${2:?repository root}
walk=${3:?recorded walk}
slow_io=${4:-}
frames=2000
work=$(mktemp -d /tmp/kw_walk_XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/user"
mkdir -p "$work/write/Recordings"
cp "$walk" "$work/write/Recordings/Walk.input"

run() {  # <name> [<library to preload>]
  mkdir -p "$work/$1"
  printf 'read_path_pc %s\nwrite_path_pc %s\n' "$repo/data/Replays/Walk" "$work/write" > "$work/$1/KWCONFIG"
  local preload=()
  # A sanitized program wants its runtime first; the layer only forwards.
  [ -n "${2:-}" ] && preload=(env LD_PRELOAD="$2" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
  (cd "$work/$1" && "${preload[@]}" "$program" -headless -width 320 -height 180 -simframes "$frames" > "$work/$1.out" 2> "$work/$1.err") || {
    echo "$1: the program failed"; cat "$work/$1.err"; exit 1; }
  grep -c '^Player: ' "$work/$1.out" | grep -qx 1 || { echo "$1: not one state line"; grep '^Player' "$work/$1.out"; exit 1; }
}

run playback1
run playback2 "$slow_io"
line=$(grep '^Player: ' "$work/playback1.out")
diff <(grep '^Player: ' "$work/playback1.out") <(grep '^Player: ' "$work/playback2.out") || {
  echo "the two playbacks left the player differently"; exit 1; }
grep -q '^checksum frame ' "$work/playback1.out" || { echo "the playback printed no checksum"; exit 1; }
diff <(grep '^checksum frame ' "$work/playback1.out") <(grep '^checksum frame ' "$work/playback2.out") || {
  echo "the playback with late loads printed other checksums"; exit 1; }
echo "$line" | grep -q ', costume Zuzirez_Pumpkin (1 accessories), bag CandyBag_Large capacity ' || {
  echo "the walk did not open the chests: $line"; exit 1; }
echo "$line"
