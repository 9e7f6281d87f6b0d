#!/usr/bin/env bash
# Builds the save-file readers' libFuzzer target and runs it for a bounded
# time (scripts/fuzz.sh save_files). Not part of the test pass.
# Usage: scripts/fuzz-save-files.sh [seconds] [extra libFuzzer args]
# Crashing inputs land in build/fuzz-save_files/artifacts; keep each as a
# regression test in tests/game/session/save_queue_test.cpp.
exec "$(dirname "$0")/fuzz.sh" save_files "$@"
