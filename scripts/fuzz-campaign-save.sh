#!/usr/bin/env bash
# Builds the campaign save start's libFuzzer target and runs it for a
# bounded time (scripts/fuzz.sh campaign_save). Not part of the test pass.
# Usage: scripts/fuzz-campaign-save.sh [seconds] [extra libFuzzer args]
# Crashing inputs land in build/fuzz-campaign_save/artifacts; keep each in
# fuzz/corpus/campaign_save/ and as a regression test in
# tests/game/session/wisp_save_text_test.cpp.
exec "$(dirname "$0")/fuzz.sh" campaign_save "$@"
