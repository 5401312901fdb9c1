#!/usr/bin/env bash
# Save All Parts and Send All Parts in the real program against the simulated
# synthesizer, on a private JACK server under Xvfb + openbox. One run:
#   the synth's nine parts at nine different sounds, Save All Parts: only the
#     27 requests go out, and each part of the file equals the synth's memory;
#   the synth power-cycled, Send All Parts of that file: 459 messages, and
#     all nine parts equal the file again;
#   part 7 silent: the error box names it, and no file dialog or file follows.
# With ALLPARTS_RUNS=n, Save All Parts is timed n times more and the median
# printed ("save-all-parts-ms N"), for scripts/bench-allparts.sh.
# Usage: allparts.sh velko patchinit.txt simsynth awaypatch
set -uo pipefail

VELKO_BIN=${1:?usage: allparts.sh velko patchinit.txt simsynth awaypatch}
PATCHINIT=${2:?usage: allparts.sh velko patchinit.txt simsynth awaypatch}
SIMSYNTH=${3:?usage: allparts.sh velko patchinit.txt simsynth awaypatch}
AWAYPATCH=${4:?usage: allparts.sh velko patchinit.txt simsynth awaypatch}
RUNS=${ALLPARTS_RUNS:-0}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-allparts.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"

begin_on_jack "synth=$WORK/synth.log"

APPDIR="$WORK/app"
mkdir -p "$WORK/patches"
start_portable_on_jack

start_synth

# The messages of the file for part P, 51 of them, agree with the synth's
# memory of part P at every address they write.
part_matches_memory() {
  local file=$1 p=$2
  synth_memory "$p" >"$WORK/memory.txt"
  syx_messages "$file" | awk -v p="$(printf '%02x' "$p")" '$7 == p' >"$WORK/syx.txt"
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
      n++
    }
    END { if (n != 51) { printf "%d messages, not 51\n", n; bad = 1 } exit bad }' \
    "$WORK/memory.txt" "$WORK/syx.txt" >&2
}

all_parts_match() {
  local file=$1 p
  for p in 0 1 2 3 4 5 6 7 8; do part_matches_memory "$file" "$p" || return 1; done
}

start_portable_copy "$WORK/velko.log" QT_LOGGING_RULES="velko.midi.info=true"
pass_startup

wait_for 5 has_port "Velko:Velko In" || fail "no input port Velko:Velko In"
jack_connect Velko:Velko synth:in || fail "jack_connect Velko:Velko synth:in"
jack_connect Velko:Velko recv:input || fail "jack_connect Velko:Velko recv:input"
jack_connect synth:out "Velko:Velko In" || fail "jack_connect synth:out Velko:Velko In"
log "Velko:Velko -> synth:in, recv:input; synth:out -> Velko:Velko In"

saved_count() { grep -c 'Save All Parts: ' "$WORK/velko.log"; }
SAVE_MARK=0
save_done() { (($(saved_count) > SAVE_MARK)); }
last_save() { grep 'Save All Parts: ' "$WORK/velko.log" | tail -n 1; }

# Ctrl+Shift+S; waits for its end in the log (at most nine parts' silence).
save_all_parts() {
  SAVE_MARK=$(saved_count)
  mark_receiver
  key_to "$editor" ctrl+shift+s || fail "focus"
  wait_for "${1:-10}" save_done || fail "Save All Parts did not end"
}

# ---- nine sounds, Save All Parts -------------------------------------------------

for p in 0 1 2 3 4 5 6 7 8; do
  while read -r m; do synth apply "$m"; done < <("$AWAYPATCH" "$p" $((p + 1)))
done
A="$WORK/patches/all.syx"
save_all_parts
last_save | grep -q 'Received all 9 parts' || fail "no success: $(last_save)"
log "$(last_save | sed 's/.*Save All Parts: //')"
file_dialog "Save All Parts" "$A"
wait_for 5 test -s "$A" || fail "Save All Parts wrote no $A"
(($(syx_messages "$A" | wc -l) == 459)) || fail "the file holds $(syx_messages "$A" | wc -l) messages, not 459"
all_parts_match "$A" || fail "a part of the file differs from the synth's memory"
(($(new_messages | wc -l) == 27)) || fail "more than the 27 requests went out: $(new_messages | wc -l)"
new_messages | grep -vq '^f0 41 10 6a 11 ' && fail "something but requests went out"
log "Save All Parts: 459 messages, every part equals the synth's memory, only the 27 requests went out"

# ---- power cycle, Send All Parts ---------------------------------------------------

synth power
all_parts_match "$A" 2>/dev/null && fail "the power cycle left the sounds in the synth"
mark_receiver
key_to "$editor" ctrl+shift+o || fail "focus"
file_dialog "Send All Parts" "$A"
wait_for 30 new_count_at_least 459 || fail "Send All Parts: $(new_messages | wc -l) of 459 messages"
wait_for 5 grep -q 'Send All Parts: Sent 9 parts' "$WORK/velko.log" || fail "no \"Sent 9 parts\""
sleep 0.5
(($(new_messages | wc -l) == 459)) || fail "Send All Parts sent $(new_messages | wc -l) messages, not 459"
all_parts_match "$A" || fail "after Send All Parts a part of the synth differs from the file"
log "Send All Parts after a power cycle: all nine parts equal the file again"

# ---- a silent part: the error box, no file ------------------------------------------

synth silent-part 6 on
B="$WORK/patches/none.syx"
save_all_parts 10
last_save | grep -q 'No file was written: part 7 gave no whole answer' || fail "silent part 7: $(last_save)"
box=$(await_window "Save All Parts" 4) || fail "no error box"
key_to "$box" Return || fail "focus"
wait_for 3 no_visible_window "Save All Parts" || fail "the error box stays"
sleep 0.5
no_visible_window "Save All Parts" || fail "a file dialog followed the error"
[[ ! -e $B ]] || fail "a file was written"
log "part 7 silent: the error box, and no file"
synth silent-part 6 off

# ---- timing, for the benchmark --------------------------------------------------------

if ((RUNS > 0)); then
  : >"$WORK/times"
  for run in $(seq 1 "$RUNS"); do
    save_all_parts
    last_save | grep -q 'Received all 9 parts' || fail "run $run: $(last_save)"
    last_save | sed -E 's/.*\(([0-9]+) ms\)$/\1/' >>"$WORK/times"
    dialog=$(await_window "Save All Parts" 5) || fail "no file dialog"
    key_to "$dialog" Escape || fail "focus"
    wait_for 3 no_visible_window "Save All Parts" || fail "the file dialog stays"
  done
  echo "save-all-parts-ms $(sort -n "$WORK/times" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
    "runs $RUNS: $(sort -n "$WORK/times" | tr '\n' ' ')"
fi

kill -TERM "$VPID" 2>/dev/null
log "PASS"
