#!/usr/bin/env bash
# Builds Velko and runs every test: logic, widgets (offscreen), a private
# JACK server, and the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test
cmake -S . -B build -G Ninja
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
