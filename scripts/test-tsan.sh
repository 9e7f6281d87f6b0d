#!/usr/bin/env bash
# Installs what is missing, builds a separate tree with ThreadSanitizer and
# runs its tests with CTest: the suites of the threaded libraries, the ones
# scripts/test.sh (and so CI) runs under ThreadSanitizer too. Run it alone
# after changing anything that threads share.
# Usage: scripts/test-tsan.sh [extra ctest args, e.g. -R Pool]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKW_TSAN=ON -DKW_UNITY=ON -DKW_BUILD_TESTS=ON -DKW_BUILD_LAUNCHER=OFF
cmake --build "$root/build/tsan" --target kw_threaded_tests -j "${KW_JOBS:-$(nproc)}"
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp}
cd "$root/build/tsan"
ctest --output-on-failure --no-tests=error -j "$(nproc)" "$@"
