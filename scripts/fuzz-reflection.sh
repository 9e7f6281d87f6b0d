#!/usr/bin/env bash
# Builds the reflected-attribute libFuzzer target with clang++ (AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs it for a bounded time. Not part of
# the test pass. Usage: scripts/fuzz-reflection.sh [seconds] [extra libFuzzer args]
# Crashing inputs land in build/fuzz-reflection/artifacts; keep each as a
# regression test in tests/object/reflection/compiled_attributes_test.cpp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
command -v clang++ >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang; }
shift || true
out="$root/build/fuzz-reflection"
mkdir -p "$out/corpus" "$out/artifacts"
cp -n "$root"/fuzz/corpus/reflection/* "$out/corpus/" 2>/dev/null || true

mapfile -t engine < <(find "$root/core" "$root/object/reflection" "$root/object/values" -name '*.cpp' | sort)
srcs=(
  "$root/fuzz/reflection_fuzz.cpp"
  "${engine[@]}"
  "$root"/platform/*.cpp
  "$root"/platform/backend/posix_*.cpp
  "$root/platform/backend/interlocked128.cpp"
  "$root/platform/backend/headless_message_box.cpp"
)
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "${srcs[@]}" -lpthread -o "$out/reflection_fuzz"

[ -n "${KW_FUZZ_BUILD_ONLY:-}" ] && exit 0
"$out/reflection_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$out/artifacts/" "$@" "$out/corpus"
