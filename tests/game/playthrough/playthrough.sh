#!/usr/bin/env bash
# The sample level's play-through: the read root data/Replays/Playthrough/
# Drive plays the quest from its driver script and records the match, then
# data/Replays/Playthrough/Replay plays that recording back, both in a
# temporary write root. The "quest:", "battle:", "voice:" (the greeting
# and the lines said in the round) and "cutscene:" (each play's start and
# end) lines of both runs, in order, and the climate layers, reverb and loaded scopes both print at
# exit must be those of data/Tests/playthrough.expected; "--update-golden"
# writes the driven run's lines there instead (the replay must still agree).
# The autosave the driven run ends with holds the round's progress, and
# the replay writes the same bytes. The frames are drawn at 320 x 180, which
# keeps the software rasteriser cheap.
# Usage: playthrough.sh <Lanternvale program> <repository root> [--update-golden]
set -euo pipefail
program=${1:?program}
repo=${2:?repository root}
update=${3:-}
golden="$repo/data/Tests/playthrough.expected"
# Long enough for the talks and the apple-bobbing game after them to end
# and for the visits and the travels after it (some 1320 game steps, two
# frames each). A recorded or played-back run never sends the walker
# villager on its long walk (see README), so both see the same villagers:
# the bucket draws its apples' slots from the world's generator, which the
# villagers' idles draw from too.
frames=2640
replay_frames=2740
work=$(mktemp -d /tmp/kw_playthrough_XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/user"
mkdir -p "$work/write"

run() {  # <name> <read root> <frames>
  mkdir -p "$work/$1"
  printf 'read_path_pc %s\nwrite_path_pc %s\n' "$2" "$work/write" > "$work/$1/KWCONFIG"
  (cd "$work/$1" && "$program" -headless -width 320 -height 180 -simframes "$3" > "$work/$1.out" 2> "$work/$1.err") || {
    echo "$1: the program failed"; cat "$work/$1.err"; exit 1; }
  # The exit's climate layers, reverb and loaded scopes follow the
  # callbacks: the run ends in the foggy hollow's house. A scope's name ends
  # in its data's row in the resource table, which any new sample resource
  # moves: the compared lines leave it out.
  grep -E '^(quest|battle|voice|cutscene): |^Climate layer [0-9]+: |^Reverb: |^Scopes loaded: ' "$work/$1.out" |
    sed -E '/^Scopes loaded: /s/(\.[A-Za-z]+):[0-9]+/\1/g' > "$work/$1.quest" || true
}

run drive "$repo/data/Replays/Playthrough/Drive" "$frames"
# The save point the driver talks to records itself and writes the
# autosave into the selected slot (the recording run saves nothing else).
save=$(find "$work/user" -name 'LV_save_0' | head -1)
[ -n "$save" ] && grep -aq 'VividAccomplishments=\[SavePoint_Sample[],]' "$save" || {
  echo "the save point wrote no autosave holding its accomplishment"; exit 1; }
# The second talk to the save point, after the door, the chest, the battle,
# the pumpkin and the loose candy, autosaves the whole round: the save
# point's and the chest's accomplishments, the battle's experience, the
# completed quest, the destroyed placements of the beaten trowbog (160),
# the smashed pumpkin (187) and the picked-up candy (188), the candy (25
# from the battle, 10 dropped by the pumpkin, 5 picked up) and the chest's
# prize.
check_save() {  # <what> <pattern>
  grep -aq -- "$2" "$save" || { echo "the autosave does not hold $1"; exit 1; }
}
check_save "the save point's and the chest's accomplishments" 'VividAccomplishments=\[SavePoint_Sample,Chest_Sample\]'
check_save "the battle's experience" ';ExperiencePoints=25;'
check_save "the completed quest" 'CompletedSecondaryMissions=\[SampleVivid\]'
for placement in 160 187 188; do
  check_save "the destroyed placement $placement" "DestroyedPlacements={[^}]*[[,]$placement[],]"
done
check_save "the candy" ';CandyAmount=40;'
check_save "the chest's prize" 'CandyCorn=InventoryItem{'
cp "$save" "$work/drive.save"
rm -f "$save"
# The trowbog growls its pounce line, and the battle's HUD movie, written
# every frame of the battle, shows the victory in the frame the exit prints.
grep -q '^voice: Monster_Trowbog says TROWBOG_POUNCE_01 ' "$work/drive.out" || {
  echo "the trowbog said no pounce line"; grep '^voice' "$work/drive.out" || true; exit 1; }
# The trowbog's blow is its ball of mud: the hit lands when it arrives.
grep '^battle' "$work/drive.out" | grep -A1 '^battle projectile: launched$' | grep -q '^battle: hit lands on ' || {
  echo "no ball of mud carried the trowbog's blow"; grep '^battle' "$work/drive.out" || true; exit 1; }
sed -n '/^Battle HUD at the victory:$/,/^[^ ]/p' "$work/drive.out" | grep -qx '  BattleShowVictory = 1' || {
  echo "the battle HUD printed at the victory does not show it"; grep -A3 '^Battle HUD' "$work/drive.out" || true; exit 1; }
grep -qx 'playthrough: driven by Data/Config/Drive.lua' "$work/drive.out" || {
  echo "the driver was not installed"; grep '^playthrough' "$work/drive.out" || true; exit 1; }
ls "$work/write/Recordings/"Auto_*.input > /dev/null 2>&1 || { echo "no recording was written"; exit 1; }
# A playback stops the game world once its recording is used up: it gets
# a few more frames than the recording run.
run replay "$repo/data/Replays/Playthrough/Replay" "$replay_frames"
[ -f "$save" ] && cmp "$work/drive.save" "$save" || {
  echo "the replay's autosave differs from the driven run's"; exit 1; }

if [ "$update" = "--update-golden" ]; then
  mkdir -p "$(dirname "$golden")"
  cp "$work/drive.quest" "$golden"
  echo "wrote $golden"
fi
[ -f "$golden" ] || { echo "no $golden (run with --update-golden)"; exit 1; }
diff "$golden" "$work/drive.quest" || { echo "the driven run's quest lines differ"; exit 1; }
diff "$golden" "$work/replay.quest" || { echo "the replayed run's quest lines differ"; exit 1; }
cat "$golden"
