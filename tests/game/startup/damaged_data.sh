#!/usr/bin/env bash
# Damaged sample data, one file per resource type: each case copies the
# sample data folder, damages one file (cut short, overwritten with bytes
# that mean nothing, edited, or removed), rewrites the packs from the copy
# and runs the program on it for 60 frames. Text resources are compiled by
# the pack writer, which refuses a damaged text: those cases damage the
# entry in the written pack instead (stored uncompressed so that its bytes
# can be found). The program must not crash or report a sanitizer fault
# (leaks included), a WARN or ERROR line must name the damaged resource,
# and where the game cannot be played (its level, or the level it starts on
# missing, the level's tiles, the effect files) it must end with a
# non-zero code and an ERROR saying what could not be loaded. Up to three
# cases run at once.
# Usage: damaged_data.sh <Lanternvale program> <kwpack program> <repository root> [case name]
set -euo pipefail
program=$(realpath "${1:?program}")
kwpack=$(realpath "${2:?kwpack program}")
repo=$(realpath "${3:?repository root}")
only=${4:-}
work=$(mktemp -d /tmp/kw_damaged_data_XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/user"
failures=0

cut_half() { local size; size=$(stat -c %s "$1"); truncate -s $((size / 2)) "$1"; }
# Overwrites 64 bytes from the middle on with 0xFF: the counts and tags
# there read as huge numbers or as nothing the reader knows.
garble() {
  local size; size=$(stat -c %s "$1")
  printf '\xff%.0s' $(seq 64) | dd of="$1" bs=1 seek=$((size / 2)) conv=notrunc status=none
}
# Replaces the first match of a sed expression in a text file.
edit() { sed -i -E "$2" "$1"; }
# Stores the pack entry <name> of <type> uncompressed (the manifest line
# with zlib becomes stored).
store_entry() { sed -i -E "s#^(Base +$2 +$3 +)zlib #\\1stored #" "$1"; }
# Overwrites 16 bytes of the written pack with "{" where <marker> (which
# must stand once in it) begins: a text entry's blocks then never close,
# and a binary entry's counts and lengths read as nonsense.
garble_pack() {
  local at count
  count=$(LC_ALL=C grep -obUaF -- "$2" "$1" | wc -l)
  [ "$count" = 1 ] || { echo "the marker $2 stands $count times in the pack"; return 1; }
  at=$(LC_ALL=C grep -obUaF -- "$2" "$1" | cut -d: -f1)
  printf '{%.0s' $(seq 16) | dd of="$1" bs=1 seek="$at" conv=notrunc status=none
}

# <name> <file under data/, or for packed: the entry's type> <damage:
# cut|garble|missing|edit:<sed expression>|packed:<entry name>:<marker>>
# <code: 0|nonzero|any> <pattern a WARN or ERROR line must match (grep -E)>
# Prints one line; a failed case's line starts with "FAILED".
run_case() {
  local name=$1 file=$2 damage=$3 code_expected=$4 pattern=$5
  local data="$work/$name/data"
  mkdir -p "$work/$name"
  cp -r "$repo/data/." "$data"
  case "$damage" in
    cut) cut_half "$data/$file" ;;
    garble) garble "$data/$file" ;;
    edit:*) edit "$data/$file" "${damage#edit:}" ;;
    missing) rm "$data/$file" ;;
    packed:*) local entry=${damage#packed:}; store_entry "$data/PackSources/manifest.txt" "${entry%%:*}" "$file" ;;
  esac
  "$kwpack" "$data/PackSources/manifest.txt" "$data/Win/Packs" > "$work/$name.pack" 2>&1 || {
    echo "FAILED $name: the packs could not be written"; cat "$work/$name.pack"; return; }
  if [ "${damage%%:*}" = packed ]; then
    local marker=${damage#packed:}; marker=${marker#*:}
    garble_pack "$data/Win/Packs/Base.~p" "$marker" > "$work/$name.garble" || {
      echo "FAILED $name: $(cat "$work/$name.garble")"; return; }
  fi
  printf 'read_path_pc %s\nwrite_path_pc %s\n' "$data" "$work/$name/write" > "$work/$name/KWCONFIG"
  local code=0
  (cd "$work/$name" && timeout 300 "$program" -headless -width 320 -height 180 -simframes 60 \
    > "$work/$name.out" 2> "$work/$name.err") || code=$?
  local bad="" named
  # No pipes into grep -q: with pipefail an early match would read as none.
  named=$(grep -aE '^(WARN|ERROR)' "$work/$name.err" | grep -aE -- "$pattern" || true)
  if [ "$code" -ge 124 ]; then bad="exit code $code (a crash or a hang)"; fi
  if grep -qaE 'AddressSanitizer|LeakSanitizer|runtime error:|pure virtual method called' "$work/$name.err"; then
    bad="a sanitizer or runtime fault"
  fi
  if [ -z "$bad" ] && [ -z "$named" ]; then bad="no WARN or ERROR line matches /$pattern/"; fi
  if [ -z "$bad" ] && [ "$code_expected" = nonzero ]; then
    if [ "$code" = 0 ]; then bad="exit code 0 for a game that cannot be played"
    elif ! grep -qa '^ERROR' "$work/$name.err"; then bad="exit code $code without an ERROR line"; fi
  fi
  if [ -z "$bad" ] && [ "$code_expected" = 0 ] && [ "$code" != 0 ]; then bad="exit code $code, expected 0"; fi
  if [ -n "$bad" ]; then
    echo "FAILED $name: $bad"
    grep -aE '^(WARN|ERROR)|Sanitizer|runtime error|pure virtual' "$work/$name.err" | sort | uniq -c | head -20 || true
    return
  fi
  echo "$name: exit code $code; ${named%%$'\n'*}"
  rm -rf "${work:?}/$name"
}

# Starts a case in the background (at most three at once); `finish` prints
# the results in the table's order.
cases=()
check() {
  [ -n "$only" ] && [ "$only" != "$1" ] && return
  while [ "$(jobs -rp | wc -l)" -ge 3 ]; do wait -n || true; done
  cases+=("$1")
  run_case "$@" > "$work/$1.result" 2>&1 &
}
finish() {
  wait
  local name
  for name in "${cases[@]}"; do
    cat "$work/$name.result"
    if grep -q '^FAILED' "$work/$name.result"; then failures=$((failures + 1)); fi
  done
}

tiles=Worlds/LV_Suburbs/Tiles
check rig Characters/Vessa/Vessa.Rig~c cut any 'Rig "Characters/Vessa/Vessa" .* did not load'
check clip Characters/Vessa/Walk.Anim~c cut any 'animation "Characters/Vessa/Walk" not loaded.*while loading AnimResource'
check stance Stance packed:Characters/Vessa/Vessa:GroundSpeedOverrides any \
  'Stance "Characters/Vessa/Vessa" from ".*Base.~p" did not load: its text does not read'
check path-tile $tiles/Tile_-1_-1.PthTd cut any \
  'PathTileData "Worlds/LV_Suburbs/Tiles/Tile_-1_-1" from ".*Base.~p" did not load: the blocks do not fit'
check heightfield $tiles/Tile_-1_-1.Htfld cut any 'while loading Heightfield "Worlds/LV_Suburbs/Tiles/Tile_-1_-1"'
check tile-data TileData "packed:Worlds/LV_Suburbs/Tiles/Tile_0_0:Heightfield=@Worlds/LV_Suburbs/Tiles/Tile_0_0;" nonzero \
  'TileData "Worlds/LV_Suburbs/Tiles/Tile_0_0" from ".*Base.~p" did not load: its text does not read'
check level Worlds/LV_Suburbs/LV_Suburbs.LevelData cut nonzero \
  'LevelData "Worlds/LV_Suburbs/LV_Suburbs.LevelData" from ".*LV_Suburbs.LevelData" did not load: its text does not read'
# A tile name the data does not hold at all.
check tile-name Worlds/LV_Suburbs/LV_Suburbs.LevelData 'edit:s#Tiles/Tile_0_0;#Tiles/Tile_9_9;#' nonzero \
  'start-up: the tile at \(0, 0\) of the level Worlds/LV_Suburbs/LV_Suburbs.LevelData \(a name not in the data\) could not be loaded'
# The level the game starts on is not in the data at all.
check level-name Worlds/LV_Suburbs/LV_Suburbs.LevelData missing nonzero \
  'start-up: the level worlds/lv_suburbs/lv_suburbs.leveldata \(a name not in the data\) could not be loaded'
check waypoint-graph Worlds/LV_Suburbs/LV_Suburbs.NavGr garble any \
  'NavigationSystemGraph "Worlds/LV_Suburbs/LV_Suburbs" from ".*Base.~p" did not load'
check mesh Win/Models/Box.Mesh~c cut any 'Mesh "Renderer/Model/Box.dae" from ".*Base.~p" did not load'
check texture Win/Textures/White.Txtr~c cut any \
  'Texture "Renderer/Textures/Common/White.dds" from ".*Base.~p" did not load'
check effect-file Win/Shaders/Mesh.fxo cut nonzero \
  'Effect file "Win/Shaders/Mesh.fxo" from ".*Base.~p" did not load: the data runs past the end of the file'
check material Material "packed:Props/Suburbs/Materials/HouseWall:Material{DepthPrepassThreshold" any \
  'Material "Props/Suburbs/Materials/HouseWall" from ".*Base.~p" did not load: its text does not read'
check camera-settings CameraSettings packed:Gameplay/Camera/Player/Exploration:NaturalIdealSettings any \
  'CameraSettings "Gameplay/Camera/Player/Exploration" from ".*Base.~p" did not load: its text does not read'
check camera-operators CameraOperatorData packed:Battle/Cameras/Default:PlayerTurn1 any \
  'CameraOperatorData "Battle/Cameras/Default" from ".*Base.~p" did not load'
check dialog-sets DialogSets packed:Dialog/Sample/Penhallow:PEN_CHATTER_01 any \
  'DialogSets "Dialog/Sample/Penhallow" from ".*Base.~p" did not load'
check mission-script PackSources/base/missions/LVGameMission.lua 'edit:1s/^/error("damaged")\n/' any \
  'mission script Data/Script/Missions/LVGameMission.lua: .*:1: damaged'
check mission-data MissionData packed:Missions/Campaign/LVGameMission:PhaseAliases any \
  'MissionData "Missions/Campaign/LVGameMission" from ".*Base.~p" did not load: its text does not read'
check placed-objects Worlds/LV_Suburbs/Suburbs.ObjDt cut any 'ObjectData "Worlds/LV_Suburbs/Suburbs.ObjDt" .*did not load'
check static-collision Worlds/LV_Suburbs/Suburbs.StObj~c garble any 'while loading CollisionShape "Worlds/LV_Suburbs/Suburbs"'
finish

[ "$failures" = 0 ] || { echo "$failures damaged files were not handled"; exit 1; }
