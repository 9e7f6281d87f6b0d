#!/usr/bin/env bash
# Plays the shipped walk ("Walk.input", written by tools/kwwalk at build
# time) three times with the read root data/Replays/Walk in a temporary
# write root: the player walks from her start to the level's treasure
# chests, opens them and wears the pumpkin costume. The three playbacks
# must print the same lines, every one of them (the companion's pose, his
# lantern's place and swing, the checksums and the state line at exit
# among them) but the "Graphics: " lines, which measure the wall clock.
# The second and third run with a file layer that holds back every read of
# the loading threads (the slow-I/O library, preloaded), the third longer:
# the simulation must not depend on when its loads finish, nor on which
# frames the late render thread made the program skip. The frames are
# drawn at 320 x 180, which keeps the software rasteriser cheap.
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

run() {  # <name> [<library to preload> <added milliseconds>]
  # Every run uses the same folders, emptied first, so that the paths they
  # print are alike too.
  rm -rf "$work/run" "$work/write" "$work/user"
  mkdir -p "$work/run" "$work/write/Recordings"
  cp "$walk" "$work/write/Recordings/Walk.input"
  printf 'read_path_pc %s\nwrite_path_pc %s\n' "$repo/data/Replays/Walk" "$work/write" > "$work/run/KWCONFIG"
  local preload=()
  # A sanitized program wants its runtime first; the layer only forwards.
  [ -n "${2:-}" ] && preload=(env LD_PRELOAD="$2" KW_SLOW_IO_MS="${3:-0}"
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
  (cd "$work/run" && "${preload[@]}" "$program" -headless -width 320 -height 180 -simframes "$frames" > "$work/$1.out" 2> "$work/$1.err") || {
    echo "$1: the program failed"; cat "$work/$1.err"; exit 1; }
  grep -c '^Player: ' "$work/$1.out" | grep -qx 1 || { echo "$1: not one state line"; grep '^Player' "$work/$1.out"; exit 1; }
}

run playback1
run playback2 "$slow_io" 0
run playback3 "$slow_io" 15
line=$(grep '^Player: ' "$work/playback1.out")
grep -q '^checksum frame ' "$work/playback1.out" || { echo "the playback printed no checksum"; exit 1; }
grep -q '^Skeleton: .*, pose [0-9a-f]\{8\}' "$work/playback1.out" || { echo "the playback printed no companion pose"; exit 1; }
for other in playback2 playback3; do
  # Particle systems (their counts and whether they still emit at the end)
  # follow the time stamp counter, not the input; the lamp's flicker
  # advances with the frames drawn, which timing decides; whether a tile
  # that streams back in still holds its render data follows the loader
  # threads, and so do the tile render loads.
  same() { grep -v -e '^Graphics: ' -e '^Particle counts ' -e '^Particle system ' -e "^the lamp's flicker: " \
    -e '^Tile render loads: ' "$1"; }
  diff <(same "$work/playback1.out") <(same "$work/$other.out") || {
    echo "$other printed other lines than playback1"; exit 1; }
done
echo "$line" | grep -q ', costume Zuzirez_Pumpkin (1 accessories), bag CandyBag_Large capacity ' || {
  echo "the walk did not open the chests: $line"; exit 1; }
echo "$line"
