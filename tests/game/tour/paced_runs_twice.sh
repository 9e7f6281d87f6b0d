#!/usr/bin/env bash
# Runs the program headless on the sample data folder twice for the same
# number of frames, each with a fresh user and write folder, and checks that
# the two runs print the same lines, byte for byte: the headless display
# paces frames as a 60 Hz display, so positions, step counts and checksums
# follow the frame count, not the machine.
# The packed sample particle systems print what the particle tool derives
# from their text sources. A third run in French says the same voice lines
# in French. The runs last past the level's intro: while it holds
# cutscene mode the villagers' chatter is quiet.
# Usage: paced_runs_twice.sh <Lanternvale program> <repository root> <kwparticle program>
set -euo pipefail
program=${1:?program}
repo=${2:?repository root}
particle_tool=${3:?kwparticle program}
work=$(mktemp -d /tmp/kw_paced_XXXXXX)
trap 'rm -rf "$work"' EXIT
frames=480

source "$(dirname "${BASH_SOURCE[0]}")/fresh_run.sh"
run() { fresh_run "$work" "$repo" "$program" "$frames" "$1"; }

run first
run second
# The graphics line measures the frames on the wall clock, and particles
# draw their random numbers from the time stamp counter (their live counts,
# and whether a system still emits at the end, follow it); everything else
# follows the frame count.
# The lamp's flicker advances with the frames drawn, which timing decides.
# How many textures are live at exit follows the loader threads: past the
# intro the streaming may not have let the same ones go; for the same
# reason a tile that streams back in may still hold its render data, so
# the count of tile render loads follows them too.
same() { grep -v -e '^Graphics: ' -e '^Particle counts ' -e '^Particle system ' -e "^the lamp's flicker: " -e '^Textures: ' \
  -e '^Tile render loads: ' "$1"; }
diff <(same "$work/first.out") <(same "$work/second.out") || {
  echo "the two runs printed different lines"; exit 1; }
# 480 frames are eight seconds: 240 steps of the debug world; the sample
# round's slow motion holds the game, effects and arena worlds at half
# speed over the last frames, so they take a few fewer.
grep -qx "Simulated $frames frames: WORLD_Game 237, WORLD_FX 237, WORLD_Debug 240, WORLD_Anvilworks 237 steps" \
  "$work/first.out" || { echo "unexpected step counts:"; grep '^Simulated' "$work/first.out"; exit 1; }
[ "$(grep -c '^checksum frame ' "$work/first.out")" -ge 2 ] || { echo "fewer than 2 checksums"; exit 1; }
# Every particle system of the manifest: the line computed from its text
# source is a line of the run, which read the system from the pack.
mapfile -t particle_args < <(awk -v root="$repo/data/PackSources" \
  '$1 !~ /^#/ && $3 == "ParticleSystemData" { print root "/" $5; print $2 }' "$repo/data/PackSources/manifest.txt")
[ "${#particle_args[@]}" -ge 2 ] || { echo "no particle systems in the manifest"; exit 1; }
"$particle_tool" "${particle_args[@]}" > "$work/particles.txt"
while IFS= read -r line; do
  grep -qxF -- "$line" "$work/first.out" || {
    echo "the packed system differs from its text source: $line"; grep '^particles: ' "$work/first.out" || true; exit 1; }
done < "$work/particles.txt"
# The language: English from the sample's Language.cfg, and French from a
# copy of the data folder whose Language.cfg names frFR: the same voice
# lines, their texts read from the French string table.
grep -qx 'localisation: StringTable/Lanternvale offers kLANG_enUS kLANG_frFR; text and voice kLANG_enUS; [0-9]* lines' \
  "$work/first.err" || { echo "no English localisation line:"; grep '^localisation' "$work/first.err" || true; exit 1; }
# The UI kit's set-up applied the sample font configuration, and the
# key-icon movie loads with its images.
grep -qx 'ui: fonts EnglishFonts: \$Fancy -> Schreibweise, \$Menu -> Trade Gothic LT Std Extended' \
  "$work/first.err" || { echo "no interface font line:"; grep '^ui: ' "$work/first.err" || true; exit 1; }
grep -q '^ui: key icons UI/Flash/PC_Keys/PC_Keys: 5 images ' \
  "$work/first.err" || { echo "no key icon line:"; grep '^ui: ' "$work/first.err" || true; exit 1; }
# The sample banner joins the render layer for the run's last second and
# the frame's overlay draws it; the layer list at exit names it.
grep -q '^UI sample: UI/Flash/Sample/Sample on layer 2 for the last 30 frames, drawn over the scene: title "Lanternvale"' \
  "$work/first.out" || { echo "no drawn banner line:"; grep '^UI sample' "$work/first.out" || true; exit 1; }
grep -qx 'ui: movies on layer 2: Sample.gfx' \
  "$work/first.err" || { echo "no render layer line:"; grep '^ui: movies' "$work/first.err" || true; exit 1; }
mkdir -p "$work/fr/data/Data/Config"
for entry in "$repo/data"/*; do [ "$(basename "$entry")" = Data ] || ln -s "$entry" "$work/fr/data/"; done
for entry in "$repo/data/Data"/*; do [ "$(basename "$entry")" = Config ] || ln -s "$entry" "$work/fr/data/Data/"; done
for entry in "$repo/data/Data/Config"/*; do
  [ "$(basename "$entry")" = Language.cfg ] || ln -s "$entry" "$work/fr/data/Data/Config/"
done
echo "language = 'frFR'" > "$work/fr/data/Data/Config/Language.cfg"
fresh_run "$work" "$work/fr" "$program" "$frames" french
grep -qx 'localisation: StringTable/Lanternvale offers kLANG_enUS kLANG_frFR; text and voice kLANG_frFR; [0-9]* lines' \
  "$work/french.err" || { echo "no French localisation line:"; grep '^localisation' "$work/french.err" || true; exit 1; }
voices() { grep '^voice: ' "$1" | sed -E 's/ "[^"]*"$//'; }
[ -n "$(voices "$work/first.out")" ] || { echo "the run said no voice line"; exit 1; }
diff <(voices "$work/first.out") <(voices "$work/french.out") || { echo "the French run said other lines"; exit 1; }
grep -qF 'voice: Penhallow says PEN_CHATTER_02 "Attention aux flaques près du vieux puits."' \
  "$work/french.out" || { echo "the French run's line is not French:"; grep '^voice' "$work/french.out"; exit 1; }
grep -E '^(Simulated|checksum frame|Tile walk|particles: )' "$work/first.out"
