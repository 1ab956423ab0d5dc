#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, builds everything of the
# release preset (optimised, hardened, no test hooks: the programs as shipped, their tests and the
# benchmarks) and of a plain Release configuration as a packager makes it, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug
# Before the tests, so that a warning of an optimised build fails at once: the release preset
# whole, and -DCMAKE_BUILD_TYPE=Release (-O3) with warnings made errors (scripts/build-matrix.sh).
cmake --preset release >/dev/null
cmake --build --preset release
scripts/build-matrix.sh gcc:Release
export QT_QPA_PLATFORM=offscreen
ctest --preset debug
