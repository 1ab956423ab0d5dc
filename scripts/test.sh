#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer, builds what is shipped
# as it is shipped (the release preset: optimised, hardened, no test hooks), and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug
# Only the programs and data files of the program directory: the tests run in the build above.
# Before the tests, so that a warning of the optimised build fails at once.
cmake --preset release >/dev/null
cmake --build --preset release --target shipped
export QT_QPA_PLATFORM=offscreen
ctest --preset debug
