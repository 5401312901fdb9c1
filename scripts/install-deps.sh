#!/usr/bin/env bash
# Installs whatever Debian packages Velko needs to build, run and test and
# that are not installed yet. Safe to run again; does nothing when all is there.
set -euo pipefail

BUILD_PKGS=(cmake ninja-build g++ pkg-config qt6-base-dev librtmidi-dev)
# Tests: GoogleTest and Benchmark, a JACK server with its tools, and an X
# server with a small window manager and input tools for the real program.
# Reliability and packaging: clang's sanitizer and fuzzer runtimes, valgrind,
# the desktop and AppStream validators, GNU time, the Debian packaging tools
# and lintian, which checks the package, and the shared MIME database's
# compiler for the .syx type.
# Benchmarks: the XCB headers for the window-map timer.
TEST_PKGS=(libgtest-dev libgmock-dev libbenchmark-dev jackd2
           xvfb openbox xdotool x11-utils
           clang-14 libclang-rt-14-dev valgrind
           desktop-file-utils appstream time dpkg-dev lintian libxcb1-dev
           shared-mime-info)

want=("${BUILD_PKGS[@]}")
if [[ "${1:-}" == "--test" ]]; then
  want+=("${TEST_PKGS[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
