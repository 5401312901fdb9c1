#!/usr/bin/env bash
# Times File > Save All Parts in the real program against the simulated
# synthesizer on a private JACK server (20 ms between the synth's answer
# pieces, the editor's default 20 ms gap): from the keys to the ninth part's
# last answer, as the program logs it. Prints the median and every run, and
# fails when the median reaches 3 s.
#
#   scripts/bench-allparts.sh [BUILD_DIR]     (default: build)
#
# Environment: RUNS (timed runs, default 11).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${RUNS:-11}

ninja -C "$BUILD" velko simsynth awaypatch >/dev/null
out=$(ALLPARTS_RUNS=$RUNS bash "$ROOT/tests/e2e/allparts.sh" "$BUILD/velko" "$BUILD/patchinit.txt" \
  "$BUILD/tests/simsynth" "$BUILD/tests/awaypatch" 2>/dev/null | grep '^save-all-parts-ms ')
echo "$out"
ms=$(awk '{ print $2 }' <<<"$out")
[[ -n $ms ]] || { echo "bench-allparts: no figure" >&2; exit 1; }
((ms < 3000)) || { echo "bench-allparts: Save All Parts took $ms ms, not under 3 s" >&2; exit 1; }
