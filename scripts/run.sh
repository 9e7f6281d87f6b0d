#!/usr/bin/env bash
# Installs what is missing, builds an optimised tree (with the benchmarks)
# and runs the game on the sample data folder shipped in the repo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" --bench
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKW_BUILD_BENCH=ON -DKW_BUILD_TESTS=OFF
cmake --build "$root/build/release"
cd "$root/data"
KWS_PROJECT="$root/data" "$root/build/release/game/Lanternvale" "$@"
