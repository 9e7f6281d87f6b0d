#!/usr/bin/env bash
# Builds the text reader's libFuzzer target with clang++ (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time. Not part of the
# test pass. Usage: scripts/fuzz-text-input.sh [seconds] [extra libFuzzer args]
# Crashing inputs land in build/fuzz/artifacts; keep each as a regression
# test in tests/core/text/text_input_test.cpp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
command -v clang++ >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang; }
shift || true
out="$root/build/fuzz"
mkdir -p "$out/corpus" "$out/artifacts"
cp -n "$root"/fuzz/corpus/text_input/* "$out/corpus/" 2>/dev/null || true

srcs=(
  "$root/fuzz/text_input_fuzz.cpp"
  "$root"/core/*/*.cpp
  "$root"/platform/*.cpp
  "$root"/platform/backend/posix_*.cpp
  "$root/platform/backend/interlocked128.cpp"
  "$root/platform/backend/headless_message_box.cpp"
)
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "${srcs[@]}" -lpthread -o "$out/text_input_fuzz"

"$out/text_input_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$out/artifacts/" "$@" "$out/corpus"
