#!/usr/bin/env bash
# Builds Velko and runs every test: logic, widgets (offscreen), a private
# JACK server, and the real program under Xvfb; then the same suite built
# with AddressSanitizer + UndefinedBehaviorSanitizer, and each libFuzzer
# target for VELKO_FUZZ_SECONDS (default 60) seconds. Fails on any failure
# or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test
cmake --preset default >/dev/null
cmake --build --preset default
ctest --preset default -j "$(nproc)"
./scripts/test-sanitizers.sh
./scripts/fuzz.sh "${VELKO_FUZZ_SECONDS:-60}"
