#!/usr/bin/env bash
# Builds the text reader's libFuzzer target and runs it for a bounded time
# (scripts/fuzz.sh text_input). Not part of the test pass.
# Usage: scripts/fuzz-text-input.sh [seconds] [extra libFuzzer args]
# Crashing inputs land in build/fuzz-text_input/artifacts; keep each as a
# regression test in tests/core/text/text_input_test.cpp.
exec "$(dirname "$0")/fuzz.sh" text_input "$@"
