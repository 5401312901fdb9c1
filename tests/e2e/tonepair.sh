#!/usr/bin/env bash
# A newer value must not overtake a block dump queued before it. In the real
# program under Xvfb + openbox, on a private JACK server, against the
# simulated synthesizer, at the largest gap so that the edits wait:
#   an FQ edit, then a Fcutoff edit whose 12H message still waits,
#   Initialize > Part, then a second Fcutoff edit:
#   the synth's memory equals the patch file except Fcutoff, which holds the
#   panel's value (as Save Patch writes it) in both tone blocks, 10H and 12H.
# Usage: tonepair.sh velko patchinit.txt simsynth
set -uo pipefail

VELKO_BIN=${1:?usage: tonepair.sh velko patchinit.txt simsynth}
PATCHINIT=${2:?usage: tonepair.sh velko patchinit.txt simsynth}
SIMSYNTH=${3:?usage: tonepair.sh velko patchinit.txt simsynth}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-tonepair.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"

begin_on_jack "synth=$WORK/synth.log"

APPDIR="$WORK/app"
export XDG_DATA_HOME="$WORK/userdata"
start_portable_on_jack
start_synth

# The synth's memory of part 1 as "bb oo: data", one block a line, lower case.
synth_memory() {
  local before
  before=$(wc -l <"$WORK/synth.log")
  synth_ask print 0
  tail -n +$((before + 1)) "$WORK/synth.log" | grep '^02 00 ' | cut -d' ' -f3- | tr 'A-F' 'a-f'
}

start_portable_copy "$WORK/velko.log"
pass_startup

wait_for 5 has_port Velko:Velko || fail "no virtual port"
jack_connect Velko:Velko synth:in || fail "jack_connect Velko:Velko synth:in"
jack_connect Velko:Velko recv:input || fail "jack_connect Velko:Velko recv:input"
synth_memory >"$WORK/start.txt"

# The largest gap, so that each message waits half a second for the one before.
set_gap 5 0 0

# Alt+2 and Tab lead to Fcutoff, the next Tab to FQ. FQ's two messages go
# first, so that Fcutoff's 12H message waits a second behind them.
mark_receiver
key_to "$editor" alt+2 || fail "focus"
sleep 0.2
key_to "$editor" Tab Tab || fail "focus"
sleep 0.2
key_to "$editor" Right shift+Tab Left || fail "focus"
init_part
wait_for 3 no_visible_window "Velko Initialization" || fail "the question stays"
key_to "$editor" Left || fail "focus"
# FQ 10H and 12H, Fcutoff 10H: had Fcutoff's 12H left already, this run
# would test nothing.
early=$(new_messages | wc -l)
((early <= 3)) || fail "Fcutoff's first 12H message left before the second edit ($early messages): no test"
log "the second edit with $early messages sent of 11"

EXPECT_WAIT=12
expect_new_messages 11 "FQ, Fcutoff, Initialize > Part, Fcutoff"
new_messages | grep -q '^f0 41 10 6a 12 02 00 12 00 ' || fail "no dump of tone block 12H"

key_to "$editor" ctrl+s || fail "focus"
file_dialog "Save Patch" "$WORK/panel.syx"
wait_for 5 test -s "$WORK/panel.syx" || fail "Save Patch wrote no file"
panel10=$(syx_messages "$WORK/panel.syx" | awk '$8 == "10" && $9 == "51" { print $10 }')
panel12=$(syx_messages "$WORK/panel.syx" | awk '$8 == "12" && $9 == "51" { print $10 }')
[[ -n $panel10 && $panel10 == "$panel12" ]] || fail "the panel's Fcutoff: 10H ${panel10:-none}, 12H ${panel12:-none}"
[[ $panel10 == 7d ]] || fail "the panel's Fcutoff is ${panel10}H, not two steps down (7DH)"

# The start with Fcutoff (offset 51H, field 3 + 81) at the panel's value in
# both tone blocks; the start equals the patch file, which the reset sent.
awk -v v="$panel10" '($1 == "10" || $1 == "12") { $(3 + 81) = v } { print }' "$WORK/start.txt" >"$WORK/want.txt"
synth_memory >"$WORK/end.txt"
if ! cmp -s "$WORK/want.txt" "$WORK/end.txt"; then
  paste -d'\n' "$WORK/want.txt" "$WORK/end.txt" | awk '
    NR % 2 { split($0, w); next }
    { for (i = 3; i <= NF; i++) if ($i != w[i]) printf "block %s offset %02x: the synth %s, want %s\n", $1, i - 3, $i, w[i] }' >&2
  fail "the synth's memory differs from the panel after the reset"
fi
log "the synth holds Fcutoff ${panel10}H in tone blocks 10H and 12H, as the panel, and the patch file elsewhere"

kill -TERM "$VPID" 2>/dev/null
log "PASS"
