#!/usr/bin/env bash
# Installs what is missing, builds a separate tree with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test with CTest; then builds a
# ThreadSanitizer tree of the threaded libraries' suites (build/tsan) and
# runs those under it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKW_SANITIZE=ON -DKW_UNITY=ON -DKW_BUILD_TESTS=ON
cmake --build "$root/build/asan"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The leak checker's exit scan of the threads' dynamic TLS, which the
# software GL driver's modules fill, stops now and then with "Tracer caught
# signal 11" after a run has printed everything; more often on a loaded
# machine. Leaving TLS out of the roots can only report more, never hide a
# leak; what only TLS keeps is suppressed by name in the suppression file.
if [ -f "$root/tests/lsan.supp" ]; then
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:use_tls=0}
fi
(cd "$root/build/asan" && ctest --output-on-failure --no-tests=error -j "$(nproc)" "$@")

# The ThreadSanitizer tree holds only the suites of the libraries that run
# threads (tests/CMakeLists.txt, KW_THREADED_SUITES); the rest of the tree
# is single-threaded and already ran above.
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKW_TSAN=ON -DKW_UNITY=ON -DKW_BUILD_TESTS=ON -DKW_BUILD_LAUNCHER=OFF
cmake --build "$root/build/tsan" --target kw_threaded_tests
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp}
cd "$root/build/tsan"
ctest --output-on-failure --no-tests=error -j "$(nproc)" "$@"
