#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (the
# asan preset, in build-asan/) and runs every test under them, the real
# program's end-to-end run included. Any report fails its test; the options
# and the few justified library suppressions are in tests/sanitizers/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan -j "$(nproc)"
