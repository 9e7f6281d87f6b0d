#!/usr/bin/env bash
# Runs the program on the sample data with "autostart" left out of the
# local settings: start-up stops at the title with no game and no worlds,
# the title movie comes up, and its own script asks for a new game through
# "frontend", which the program then starts on the sample level.
# Usage: title_start.sh <Lanternvale program> <sample data folder>
set -euo pipefail
program=$(realpath "${1:?program}")
sample=$(realpath "${2:?sample data folder}")
work=$(mktemp -d /tmp/kw_title_start_XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/user"

# A read root of links to the sample data, but for its local settings.
root="$work/data"
mkdir -p "$root/Data/Config" "$work/run" "$work/write"
for entry in "$sample"/*; do [ "$(basename "$entry")" = Data ] || ln -s "$entry" "$root/"; done
for entry in "$sample"/Data/*; do [ "$(basename "$entry")" = Config ] || ln -s "$entry" "$root/Data/"; done
for entry in "$sample"/Data/Config/*; do
  [ "$(basename "$entry")" = Tessel.cfg ] || ln -s "$entry" "$root/Data/Config/"
done
grep -v '^autostart' "$sample/Data/Config/Tessel.cfg" > "$root/Data/Config/Tessel.cfg"
printf 'read_path_pc %s\nwrite_path_pc %s\n' "$root" "$work/write" > "$work/run/KWCONFIG"

(cd "$work/run" && "$program" -headless -width 320 -height 180 -simframes "${TITLE_FRAMES:-400}" \
  > "$work/out" 2> "$work/err") || { echo "the program failed"; cat "$work/err"; exit 1; }

failures=0
# <what> <pattern>: the one log line (standard error) matching, its number
# left in $at (0 when there is not exactly one).
find_line() {
  local count
  count=$(grep -c -E "$2" "$work/err" || true)
  at=0
  if [ "$count" != 1 ]; then
    echo "$1: $count lines match \"$2\", expected 1"; failures=$((failures + 1)); return
  fi
  at=$(grep -n -E "$2" "$work/err" | cut -d: -f1)
}
find_line "start-up waits at the title" 'start-up: no game asked for, waiting at the title'; waiting=$at
find_line "the title movie comes up once" 'front end: the title movie UI/Flash/FrontEnd/FrontEnd is up'; title=$at
find_line "the title asks for a new game once" 'front end: a new game starts in save slot 0'; start=$at
if [ "$failures" = 0 ] && ! { [ "$waiting" -lt "$title" ] && [ "$title" -lt "$start" ]; }; then
  echo "out of order: waiting at line $waiting, title at $title, new game at $start"; failures=$((failures + 1))
fi
# The game is the sample level's, with its player, and it steps.
grep -q '^Lanternvale: session host type ' "$work/out" || { echo "no session was hosted"; failures=$((failures + 1)); }
grep -q '^checksum frame ' "$work/out" || { echo "the game world never stepped"; failures=$((failures + 1)); }
if grep -q '^ERROR' "$work/err"; then echo "the run logged an error"; failures=$((failures + 1)); fi
if [ "$failures" != 0 ]; then
  echo "--- standard error"; cat "$work/err"; echo "--- standard output"; tail -40 "$work/out"; exit 1
fi
echo "the title came up and its new game started"
