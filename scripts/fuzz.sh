#!/usr/bin/env bash
# Builds one libFuzzer target of fuzz/ by name with clang++ (AddressSanitizer
# and UndefinedBehaviorSanitizer, in the tree build/fuzz) and runs it for a
# bounded time. Not part of the test pass, which runs every target once over
# its seeds instead.
# Usage: scripts/fuzz.sh <name> [seconds] [extra libFuzzer args]
#   <name> is fuzz/<name>_fuzz.cpp; its seeds are fuzz/corpus/<name>/.
# Crashing inputs land in build/fuzz-<name>/artifacts; keep each as a
# regression test beside the tests of the code it crashed. With
# KW_FUZZ_BUILD_ONLY set, the target is built and not run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=${1:?usage: scripts/fuzz.sh <name> [seconds] [libFuzzer args]}
shift
seconds=${1:-60}
shift || true
[ -f "$root/fuzz/${name}_fuzz.cpp" ] || { echo "no fuzz target fuzz/${name}_fuzz.cpp" >&2; exit 2; }
bash "$root/scripts/deps.sh"
command -v clang++ >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang; }
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKW_SANITIZE=ON -DKW_FUZZ=ON -DKW_BUILD_TESTS=OFF -DKW_BUILD_LAUNCHER=OFF >/dev/null
cmake --build "$root/build/fuzz" --target "${name}_fuzz"

[ -n "${KW_FUZZ_BUILD_ONLY:-}" ] && exit 0
out="$root/build/fuzz-$name"
mkdir -p "$out/corpus" "$out/artifacts"
cp -n "$root"/fuzz/corpus/"$name"/* "$out/corpus/" 2>/dev/null || true
"$root/build/fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$out/artifacts/" "$@" "$out/corpus"
