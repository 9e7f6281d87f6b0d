#!/usr/bin/env bash
# Runs the program headless on the sample data folder twice for long enough
# that the walker villager walks up onto the ramp's nav mesh and the following
# villager settles at its place beside it: both runs must print the same
# walker and follower lines, the walker's saying it arrived by its route and
# the follower's that it is in place.
# Usage: walker_arrives.sh <Lanternvale program> <repository root>
set -euo pipefail
program=${1:?program}
repo=${2:?repository root}
work=$(mktemp -d /tmp/kw_walker_XXXXXX)
trap 'rm -rf "$work"' EXIT
frames=2000

source "$(dirname "${BASH_SOURCE[0]}")/fresh_run.sh"
run() {  # <name>
  fresh_run "$work" "$repo" "$program" "$frames" "$1"
  grep -E '^Navigation: walker .* route of |^Follow: ' "$work/$1.out" > "$work/$1.lines" || true
}

run first
run second
cat "$work/first.lines"
[ "$(wc -l < "$work/first.lines")" -eq 2 ] || { echo "not one walker and one follower line"; exit 1; }
diff "$work/first.lines" "$work/second.lines" || { echo "the two runs walked differently"; exit 1; }
# The route's last leg is on the ramp's mesh, four units up from its exit.
grep -Eq '^Navigation: walker Villager_Walker in CoNavigation::Idle, OnMoveCompletedMessage, arrived after [0-9]+ steps, at \(-1[78]\.[0-9]+, 0\.[0-9]+, 2[12]\.[0-9]+\) .*route of [2-9] legs: .*-> \(-18\.0, 18\.0\), .*-> \(-18\.0, 22\.0\)$' \
  "$work/first.lines" || { echo "the walker did not walk up onto the ramp by its route"; exit 1; }
grep -Eq '^Follow: Villager_Follower after Villager_Walker, 0\.[0-9]+ from its place, in place, avoidance steered in [1-9][0-9]* steps$' \
  "$work/first.lines" || { echo "the follower is not in place beside the walker"; exit 1; }
