#!/usr/bin/env bash
# Builds one libFuzzer target of fuzz/ by name with clang++ (AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs it for a bounded time. Not part of
# the test pass.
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
source="$root/fuzz/${name}_fuzz.cpp"
[ -f "$source" ] || { echo "no fuzz target $source" >&2; exit 2; }
command -v clang++ >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang; }
out="$root/build/fuzz-$name"
mkdir -p "$out/corpus" "$out/artifacts"
cp -n "$root"/fuzz/corpus/"$name"/* "$out/corpus/" 2>/dev/null || true

# The engine's base (cmake/base_layers.txt): everything a target may reach
# without the subsystems above it. The platform layer's own sources are
# picked below, without the backends of other systems.
mapfile -t layers < <(grep -v -e '^\s*$' -e '^platform$' "$root/cmake/base_layers.txt")
mapfile -t engine < <(for layer in "${layers[@]}"; do find "$root/$layer" -name '*.cpp'; done | sort)
# A target that reaches subsystems above the base names them on a line
# "// Also builds: <folder> ..." of its source.
mapfile -t above < <(sed -n 's|^// Also builds:||p' "$source" | tr ' ' '\n' | grep -v '^$' || true)
for folder in "${above[@]}"; do
  mapfile -t -O "${#engine[@]}" engine < <(find "$root/$folder" -name '*.cpp' | sort)
done
srcs=(
  "$source"
  "${engine[@]}"
  "$root"/platform/*.cpp
  "$root"/platform/backend/posix_*.cpp
  "$root/platform/backend/interlocked128.cpp"
  "$root/platform/backend/headless_message_box.cpp"
)
# A target may name further sources above the base, one per line
# "// fuzz-extra-source: <path from the repository root>".
mapfile -t extra < <(sed -n 's#^// fuzz-extra-source: ##p' "$source")
for e in "${extra[@]}"; do srcs+=("$root/$e"); done
# The object model's script bindings need Lua 5.1; resource entries zlib
# and liblzf (linked below).
lua_flags=$(pkg-config --cflags --libs lua5.1 2>/dev/null || echo "-I/usr/include/lua5.1 -llua5.1")
IFS=' ' read -r -a lua <<<"$lua_flags" || true
# A target that reaches a library of the system names its pkg-config
# module on a line "// fuzz-pkg-config: <module>".
packages=()
for module in $(sed -n 's#^// fuzz-pkg-config: ##p' "$source"); do
  IFS=' ' read -r -a flags <<<"$(pkg-config --cflags --libs "$module")" || true
  packages+=("${flags[@]}")
done
clang++ -std=c++20 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" "${srcs[@]}" "${lua[@]}" ${packages[@]+"${packages[@]}"} -lz -llzf -lpthread -o "$out/${name}_fuzz"

[ -n "${KW_FUZZ_BUILD_ONLY:-}" ] && exit 0
"$out/${name}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$out/artifacts/" "$@" "$out/corpus"
