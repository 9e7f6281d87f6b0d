#!/usr/bin/env bash
# Plays the shipped walk ("Walk.input", written by tools/kwwalk at build
# time) twice with the read root data/Replays/Walk in a temporary write
# root: the player walks from her start to the level's treasure chests,
# opens them and wears the pumpkin costume. Both playbacks must print the
# same state line at exit. The frames are drawn at 320 x 180, which keeps
# the software rasteriser cheap.
# Usage: walk_replay.sh <Lanternvale program> <repository root> <Walk.input>
set -euo pipefail
program=${1:?program}
repo=${2:?repository root}
walk=${3:?recorded walk}
frames=2000
work=$(mktemp -d /tmp/kw_walk_XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/user"
mkdir -p "$work/write/Recordings"
cp "$walk" "$work/write/Recordings/Walk.input"

run() {  # <name>
  mkdir -p "$work/$1"
  printf 'read_path_pc %s\nwrite_path_pc %s\n' "$repo/data/Replays/Walk" "$work/write" > "$work/$1/KWCONFIG"
  (cd "$work/$1" && "$program" -headless -width 320 -height 180 -simframes "$frames" > "$work/$1.out" 2> "$work/$1.err") || {
    echo "$1: the program failed"; cat "$work/$1.err"; exit 1; }
  grep -c '^Player: ' "$work/$1.out" | grep -qx 1 || { echo "$1: not one state line"; grep '^Player' "$work/$1.out"; exit 1; }
}

run playback1
run playback2
line=$(grep '^Player: ' "$work/playback1.out")
diff <(grep '^Player: ' "$work/playback1.out") <(grep '^Player: ' "$work/playback2.out") || {
  echo "the two playbacks left the player differently"; exit 1; }
echo "$line" | grep -q ', costume Zuzirez_Pumpkin (1 accessories), bag CandyBag_Large capacity ' || {
  echo "the walk did not open the chests: $line"; exit 1; }
echo "$line"
