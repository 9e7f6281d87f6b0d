#!/usr/bin/env bash
# Installs what is missing, builds an optimised tree (with the benchmarks)
# and runs the game on the sample data folder shipped in the repo; the
# last frame the run drew is kept as build/release/Lanternvale.png, and the
# run's sound mix as build/release/Lanternvale.wav.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" --bench
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKW_BUILD_BENCH=ON -DKW_BUILD_TESTS=OFF
cmake --build "$root/build/release"
cd "$root/data"
# The program writes its last frame into its write folder (data/); an old
# picture is taken away first so that a run that drew none leaves none.
rm -f "$root/data/Lanternvale.png" "$root/data/Lanternvale.wav"
KWS_PROJECT="$root/data" "$root/build/release/game/Lanternvale" "$@"
if [ -f "$root/data/Lanternvale.png" ]; then
  cp "$root/data/Lanternvale.png" "$root/build/release/Lanternvale.png"
  echo "run.sh: the frame is in $root/build/release/Lanternvale.png"
fi
if [ -f "$root/data/Lanternvale.wav" ]; then
  cp "$root/data/Lanternvale.wav" "$root/build/release/Lanternvale.wav"
  echo "run.sh: the mix is in $root/build/release/Lanternvale.wav"
fi
