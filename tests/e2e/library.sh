#!/usr/bin/env bash
# The library window in the real program against the simulated synthesizer,
# on a private JACK server under Xvfb + openbox. The panel is sent first, so
# the synth holds it; then Ctrl+L, and Down through three patches sends each
# one (the synth's memory equals each file in turn), and Ctrl+Z returns the
# panel from before the browsing (the synth's memory equals it again).
# Usage: library.sh velko patchinit.txt simsynth awaypatch
set -uo pipefail

VELKO_BIN=${1:?usage: library.sh velko patchinit.txt simsynth awaypatch}
PATCHINIT=${2:?usage: library.sh velko patchinit.txt simsynth awaypatch}
SIMSYNTH=${3:?usage: library.sh velko patchinit.txt simsynth awaypatch}
AWAYPATCH=${4:?usage: library.sh velko patchinit.txt simsynth awaypatch}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-library.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"

EXTRA_TOOLS=(xxd)
begin_on_jack "synth=$WORK/synth.log"

APPDIR="$WORK/app"
export XDG_DATA_HOME="$WORK/data"
LIB="$XDG_DATA_HOME/velko/library"
mkdir -p "$LIB"
for s in 1 2 3; do
  "$AWAYPATCH" 0 "$s" | xxd -r -p >"$LIB/Sound $s.syx" || fail "awaypatch $s"
done
start_portable_on_jack

mkfifo "$WORK/synth.in"
exec 7<>"$WORK/synth.in"
spawn bash -c 'exec "$0" --name=synth "--patch=$1" <"$2"' "$SIMSYNTH" "$PATCHINIT" "$WORK/synth.in" \
  >"$WORK/synth.log" 2>&1
wait_for 10 grep -q '^ready' "$WORK/synth.log" || fail "the synth did not start"

# Every address the messages (one a line, hex) write holds their value in
# the synth's part 1.
memory_matches() {
  synth_memory 0 >"$WORK/memory.txt"
  awk '
    function hex(s,   i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
    NR == FNR { sub(":", "", $4); for (i = 5; i <= NF; i++) mem[$3, i - 5] = $i; next }
    {
      off = hex($9)
      for (i = 10; i < NF - 1; i++) {
        at = off + i - 10
        blk = sprintf("%02x", hex($8) + int(at / 128))
        if (mem[blk, at % 128] != $i) { printf "%s: block %s offset %02x holds %s, the synth %s\n", $0, blk, at % 128, $i, mem[blk, at % 128]; bad = 1 }
      }
    }
    END { exit bad }' "$WORK/memory.txt" "$1" >&2
}

start_portable_copy "$WORK/velko.log"
pass_startup

jack_connect Velko:Velko synth:in || fail "jack_connect Velko:Velko synth:in"
jack_connect Velko:Velko recv:input || fail "jack_connect Velko:Velko recv:input"
log "Velko:Velko -> synth:in, recv:input"

# ---- the panel before: Send Panel, the synth holds it ------------------------------

mark_receiver
key_to "$editor" F5 || fail "focus"
wait_for 10 new_count_at_least 51 || fail "Send Panel: $(new_messages | wc -l) of 51 messages"
sleep 0.3
new_messages >"$WORK/before.txt"
memory_matches "$WORK/before.txt" || fail "after Send Panel the synth differs from the panel"
log "Send Panel: the synth holds the panel"

# ---- Ctrl+L, Down through three patches ---------------------------------------------

key_to "$editor" ctrl+l || fail "focus"
library=$(await_window "Velko Library" 5) || fail "no library window"
sleep 0.5
for s in 1 2 3; do
  mark_receiver
  key_to "$library" Down || fail "the library did not take the focus"
  wait_for 10 new_count_at_least 51 || fail "Sound $s: $(new_messages | wc -l) of 51 messages"
  sleep 0.3
  syx_messages "$LIB/Sound $s.syx" >"$WORK/sound.txt"
  memory_matches "$WORK/sound.txt" || fail "after Down onto Sound $s the synth differs from the file"
  log "Down onto Sound $s: $(new_messages | wc -l) messages, the synth holds the file"
done

# ---- Ctrl+Z: the panel from before, sent ----------------------------------------------

mark_receiver
key_to "$library" ctrl+z || fail "focus"
wait_for 10 new_count_at_least 51 || fail "Ctrl+Z: $(new_messages | wc -l) of 51 messages"
sleep 0.3
memory_matches "$WORK/before.txt" || fail "after Ctrl+Z the synth differs from the panel before the browsing"
log "Ctrl+Z: the synth holds the panel from before the browsing again"

kill -TERM "$VPID" 2>/dev/null
log "PASS"
