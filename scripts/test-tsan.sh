#!/usr/bin/env bash
# Installs what is missing, builds a separate tree with ThreadSanitizer and
# runs every test with CTest. Slower than scripts/test.sh and not part of CI:
# run it after changing anything that threads share.
# Usage: scripts/test-tsan.sh [extra ctest args, e.g. -R Pool]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKW_TSAN=ON -DKW_BUILD_TESTS=ON
cmake --build "$root/build/tsan" -j "${KW_JOBS:-$(nproc)}"
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp}
cd "$root/build/tsan"
ctest --output-on-failure --no-tests=error -j "$(nproc)" "$@"
