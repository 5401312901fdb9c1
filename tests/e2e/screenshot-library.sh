#!/usr/bin/env bash
# Takes a PNG of the library window over a small library of sample patches,
# under Xvfb + openbox, with its own settings and data folders.
# Needs ImageMagick's import; a developer tool, not a test dependency.
# Usage: screenshot-library.sh path/to/velko out.png
set -uo pipefail

VELKO_BIN=${1:?usage: screenshot-library.sh velko out.png}
OUT=${2:?usage: screenshot-library.sh velko out.png}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CORPUS=$HERE/../../fuzz/corpus/syx
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-shot.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"
require_tools Xvfb openbox xdotool xprop xwininfo import setsid python3
trap 'stop_all; rm -rf "$WORK"' EXIT

die() { echo "screenshot: $*" >&2; exit 1; }

LIB=$WORK/data/velko/library
mkdir -p "$LIB/Bass" "$LIB/Pads" "$LIB/Leads" "$LIB/Old" "$WORK/xdg-config"
cp "$CORPUS/one-bar.syx" "$LIB/Bass/Round.syx"
cp "$CORPUS/clamped.syx" "$LIB/Bass/Sub 1.syx"
cp "$CORPUS/filter-24db.syx" "$LIB/Pads/Warm Pad 2.syx"
cp "$CORPUS/run-lfo1.syx" "$LIB/Pads/Warm Pad 10.syx"
cp "$CORPUS/block-dumps.syx" "$LIB/Pads/Glass.syx"
cp "$CORPUS/wave-saw.syx" "$LIB/Leads/Saw Lead.syx"
cp "$CORPUS/bad-checksum.syx" "$LIB/Old/Broken.syx"
# A whole synthesizer: one data set for each of the nine parts.
python3 - "$LIB/Whole synth.syx" <<'PY'
import sys
out = bytearray()
for part in range(9):
    body = [0x02, part, 0x10, 0x51, 0x20 + 8 * part]
    out += bytes([0xF0, 0x41, 0x10, 0x6A, 0x12] + body + [(128 - sum(body) % 128) % 128, 0xF7])
open(sys.argv[1], "wb").write(out)
PY

cp "$VELKO_BIN" "$WORK/velko"
start_display || exit 1

(cd "$WORK" && XDG_DATA_HOME=$WORK/data XDG_CONFIG_HOME=$WORK/xdg-config VELKO_MIDI_API=none exec setsid ./velko) \
  >"$WORK/velko.log" 2>&1 &
STARTED_PGIDS+=("$!")

dialog=$(await_window "Velko Setup" 20) || die "no setup dialog"
key_to "$dialog" alt+k || die "the setup dialog did not take the focus"
editor=$(await_window "Velko" 5) || die "no editor"
about=$(await_window "About Velko" 5) || die "no About window over the editor"
click_in_window "$about" 50 80
wait_for 3 is_unmapped "$about" || die "the About window did not hide"
key_to "$editor" ctrl+l || die "the editor did not take the focus"
library=$(await_window "Velko Library" 5) || die "no library window"
sleep 1
key_to "$library" Down Down Down || die "the library did not take the focus"
sleep 1
import -window "$library" -frame "$OUT" || die "import failed"
echo "wrote $OUT"
