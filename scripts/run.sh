#!/usr/bin/env bash
# Builds Velko and starts the editor.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DVELKO_BUILD_TESTS=OFF -DVELKO_BUILD_BENCHMARKS=OFF
cmake --build build --target velko
exec ./build/velko
