#!/usr/bin/env bash
# Records a match with the shipped read root data/Replays/Record, plays it
# back twice with data/Replays/Playback, and checks that the three runs
# print the same "checksum frame" lines, and that the level's entities drew
# from the match's generator (its checksums change). A live run (the sample
# data folder itself) prints its own lines. Recordings go to a temporary
# write root. The frames are drawn at 320 x 180, which keeps the software
# rasteriser cheap.
# Usage: record_and_replay.sh <Lanternvale program> <repository root>
set -euo pipefail
program=${1:?program}
repo=${2:?repository root}
work=$(mktemp -d /tmp/kw_replay_XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/user"

run() {  # <name> <read root> <frames>
  mkdir -p "$work/$1"
  printf 'read_path_pc %s\nwrite_path_pc %s\n' "$2" "$work/write" > "$work/$1/KWCONFIG"
  (cd "$work/$1" && "$program" -headless -width 320 -height 180 -simframes "$3" > "$work/$1.out" 2> "$work/$1.err") || {
    echo "$1: the program failed"; cat "$work/$1.err"; exit 1; }
  grep '^checksum frame ' "$work/$1.out" > "$work/$1.sums" || true
}

run record "$repo/data/Replays/Record" 1500
[ -f "$work/write/Recordings/Auto_0.input" ] || { echo "no recording was written"; exit 1; }
[ "$(wc -l < "$work/record.sums")" -ge 2 ] || { echo "the recorded match printed fewer than 2 checksums"; exit 1; }
# The read roots load the sample level: its entities draw from the match's
# generator as they start, so the checksums do not all stay at the seed's.
[ "$(cut -d' ' -f4 "$work/record.sums" | sort -u | wc -l)" -ge 2 ] || {
  echo "the recorded match drew nothing (no level loaded?)"; exit 1; }
# A playback runs until its recording is used up: at the same pace it needs
# the recorded frames and a few more for its start.
run playback1 "$repo/data/Replays/Playback" 1600
run playback2 "$repo/data/Replays/Playback" 1600
diff "$work/record.sums" "$work/playback1.sums" || { echo "the first playback differs"; exit 1; }
diff "$work/record.sums" "$work/playback2.sums" || { echo "the second playback differs"; exit 1; }
# A live headless run draws its seed from the paced display's refresh
# count as the recording run did, on the same level: its checksums may
# well be the recording's, so only their presence is checked.
run live "$repo/data" 400
[ -s "$work/live.sums" ] || { echo "the live run printed no checksum"; exit 1; }
# The program walks a viewer path over the sample level's tiles (only the
# sample data folder has it; the local player walks it once there is one)
# and logs what the tile manager did at exit. Twenty-one bodies are left tracked
# outside the physics box: the companion's, who stays near the start while
# the player jumps to the far corner, the villagers' (the one by the
# fountain, the walker near the start and the one following it, the
# ambient villager by the houses, Penhallow on his walk west of the
# start and the two villagers standing by the walker's way), the roaming
# trowbog's north-east of the start, the three
# treasure chests' on the way to the hill, the sample
# save point's beside Penhallow's walk, the smashable pumpkin's in the
# street east of the village gate, the sample trick-or-treat door's and
# the sample chest's south of the start, the pond's crate and the pond's
# region north of the street, the collision ghosts of the two
# game cameras (the player's and the sample entity built from
# "GameCamera"), which stay at the origin while nothing near a camera
# needs a short sweep, and the player's nearby region, which
# left the physics box with the jump to the far corner and comes back when
# the player next moves.
walk=$(grep '^Tile walk: ' "$work/live.out") || { echo "the live run logged no tile walk"; exit 1; }
echo "$walk" | grep -Eq ' [1-9][0-9]* tiles in, [1-9][0-9]* out, [1-9][0-9]* re-centres, .*, 21 tracked$' || {
  echo "unexpected tile walk: $walk"; exit 1; }
echo "$walk"
# At exit the live run saves its campaign progress, ends the game and
# continues it from that autosave: the continued game must have the same
# progress and player position.
grep -qx "Campaign: the continued game's progress and position match" "$work/live.out" || {
  echo "the continued game differs from its autosave:"; grep '^Campaign' "$work/live.out"; exit 1; }
grep '^Campaign after' "$work/live.out"
# The autosave carries the mission tree: the game mission comes back as it
# was. (Nobody talks to Penhallow in this run, so the sample quest does not
# start; the play-through starts it.)
grep -qx "Mission tree: the continued game's tree matches" "$work/live.out" || {
  echo "the continued game's mission tree differs:"; grep -A3 '^Mission tree' "$work/live.out"; exit 1; }
# The game camera follows the player in the exploration profile: the live
# run prints where it ended; the two playbacks print the same camera lines.
grep -Eq '^camera: at exit the game camera at .*, profile kCP_Exploration$' "$work/live.out" || {
  echo "the live run printed no game camera at exit:"; grep '^camera' "$work/live.out"; exit 1; }
diff <(grep '^camera: ' "$work/playback1.out") <(grep '^camera: ' "$work/playback2.out") || {
  echo "the two playbacks placed their cameras differently"; exit 1; }
echo "record and two playbacks: $(wc -l < "$work/record.sums") checksums alike"
