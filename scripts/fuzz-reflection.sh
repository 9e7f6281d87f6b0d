#!/usr/bin/env bash
# Builds the reflected-attribute libFuzzer target and runs it for a bounded
# time (scripts/fuzz.sh reflection). Not part of the test pass.
# Usage: scripts/fuzz-reflection.sh [seconds] [extra libFuzzer args]
# Crashing inputs land in build/fuzz-reflection/artifacts; keep each as a
# regression test in tests/object/reflection/compiled_attributes_test.cpp.
exec "$(dirname "$0")/fuzz.sh" reflection "$@"
