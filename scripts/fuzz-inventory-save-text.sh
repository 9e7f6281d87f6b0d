#!/usr/bin/env bash
# Builds the inventory save text's libFuzzer target and runs it for a
# bounded time (scripts/fuzz.sh inventory_save_text). Not part of the test
# pass. Usage: scripts/fuzz-inventory-save-text.sh [seconds] [libFuzzer args]
# Crashing inputs land in build/fuzz-inventory_save_text/artifacts; keep
# each in fuzz/corpus/inventory_save_text/ and as a regression case in
# tests/game/session/inventory_save_text_test.cpp.
exec "$(dirname "$0")/fuzz.sh" inventory_save_text "$@"
