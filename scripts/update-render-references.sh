#!/usr/bin/env bash
# Regenerates the render tests' reference pictures (tests/render/gl/reference)
# from the sanitizer tree's render test program; review them before
# committing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/asan}
ninja -C "$build" kw_render_gl_tests
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:use_tls=0}
KW_UPDATE_RENDER_REFERENCES=1 "$build/tests/render/gl/kw_render_gl_tests"
echo "references written to $root/tests/render/gl/reference"
