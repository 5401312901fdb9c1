#!/usr/bin/env bash
# Receive Patch in the real program against the simulated synthesizer, on a
# private JACK server under Xvfb + openbox. Velko:Velko feeds the synth and a
# receiver that sees everything Velko sends; the synth answers into
# Velko:Velko In. One run:
#   the synth's part 4 at a sound away from every start, Receive Patch on
#     part 4: Save Patch gives the synth's memory, only the requests went out;
#   the synth power-cycled, Send Panel: its memory equals the panel again;
#   Open Patch of that file, then Receive: the panel is unchanged;
#   the synth silent: the error within 2.5 s; a bad checksum: the error;
#     the panel unchanged after both;
#   at a 200 ms gap, Fcutoff moved just after Receive Patch: it keeps its
#     value and the synth's memory equals the panel;
#   F12 during a Send Panel burst at 200 ms: all 51 messages arrive, and a
#     key pressed then moves its bar at once;
#   Device ID 18 (11H) in Preferences: a synth at 11H answers, one at 10H
#     does not.
# Usage: receive.sh velko patchinit.txt simsynth awaypatch
set -uo pipefail

VELKO_BIN=${1:?usage: receive.sh velko patchinit.txt simsynth awaypatch}
PATCHINIT=${2:?usage: receive.sh velko patchinit.txt simsynth awaypatch}
SIMSYNTH=${3:?usage: receive.sh velko patchinit.txt simsynth awaypatch}
AWAYPATCH=${4:?usage: receive.sh velko patchinit.txt simsynth awaypatch}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-receive.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"

begin_on_jack "synth=$WORK/synth.log"

APPDIR="$WORK/app"
mkdir -p "$WORK/patches"
start_portable_on_jack

# ---- the synth: commands through a FIFO, answers to its log ---------------------

start_synth

# Every message of a .syx file agrees with the synth's memory of part P at
# its address: nothing of the panel differs from what the synth holds.
syx_matches_memory() {
  local file=$1 p=$2
  synth_memory "$p" >"$WORK/memory.txt"
  syx_messages "$file" >"$WORK/syx.txt"
  awk -v p="$(printf '%02x' "$p")" '
    function hex(s,   i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
    NR == FNR { sub(":", "", $4); for (i = 5; i <= NF; i++) mem[$3, i - 5] = $i; next }
    {
      if ($7 != p) { printf "message %d is for part %s\n", FNR, $7; bad = 1; next }
      off = hex($9)
      for (i = 10; i < NF - 1; i++) {
        at = off + i - 10
        blk = sprintf("%02x", hex($8) + int(at / 128))
        if (mem[blk, at % 128] != $i) {
          printf "message %d (%s): block %s offset %02x holds %s, the synth %s\n", FNR, $0, blk, at % 128, $i, mem[blk, at % 128]
          bad = 1
        }
      }
      n++
    }
    END { if (n != 51) { printf "%d messages, not 51\n", n; bad = 1 } exit bad }' \
    "$WORK/memory.txt" "$WORK/syx.txt" >&2
}

# ---- the program -------------------------------------------------------------

start_portable_copy "$WORK/velko.log" QT_LOGGING_RULES="velko.midi.info=true"
pass_startup

wait_for 5 has_port "Velko:Velko In" || fail "no input port Velko:Velko In"
jack_connect Velko:Velko synth:in || fail "jack_connect Velko:Velko synth:in"
jack_connect Velko:Velko recv:input || fail "jack_connect Velko:Velko recv:input"
jack_connect synth:out "Velko:Velko In" || fail "jack_connect synth:out Velko:Velko In"
log "Velko:Velko -> synth:in, recv:input; synth:out -> Velko:Velko In"

# The requests for part P at device D: common 72 bytes, tones 10H and 12H 129 bytes each.
rq1() {
  local d=$1 p=$2 blk size s
  for blk in 00 10 12; do
    [[ $blk == 00 ]] && size="00 00 00 48" || size="00 00 01 01"
    s=$((2 + p + 16#$blk))
    for b in $size; do s=$((s + 16#$b)); done
    printf 'f0 41 %s 6a 11 02 %02x %s 00 %s %02x f7\n' "$d" "$p" "$blk" "$size" $(((128 - s % 128) % 128))
  done
}

save_patch() {
  local path=$1
  rm -f "$path"
  key_to "$editor" ctrl+s || fail "focus"
  file_dialog "Save Patch" "$path"
  wait_for 5 test -s "$path" || fail "Save Patch wrote no $path"
}

received_log_count() { grep -c 'Receive Patch, part' "$WORK/velko.log"; }
RX_MARK=0
receive_done() { (($(received_log_count) > RX_MARK)); }
last_receive() { grep 'Receive Patch, part' "$WORK/velko.log" | tail -n 1; }

# Ctrl+R, the requests at the receiver, the end of the receive in the log.
receive_patch() {
  local d=$1 p=$2 what=$3
  RX_MARK=$(received_log_count)
  mark_receiver
  key_to "$editor" ctrl+r || fail "focus"
  mapfile -t want < <(rq1 "$d" "$p")
  expect_exact_new "$what: the requests" "${want[@]}"
  wait_for 4 receive_done || fail "$what: the receive did not end"
  log "$what: $(last_receive | sed 's/.*Receive Patch, //')"
}

# Part 4 of the part box, typed: Alt+P leads to it.
key_to "$editor" alt+p || fail "focus"
key_to "$editor" ctrl+a 4 Return || fail "focus"

# ---- receive a sound away from every start ------------------------------------

while read -r m; do synth apply "$m"; done < <("$AWAYPATCH" 3)
receive_patch 10 3 "receive of part 4"
last_receive | grep -q 'Received part 4' || fail "no success: $(last_receive)"
sleep 0.5
(($(new_messages | wc -l) == 3)) || fail "more than the requests went out: $(new_messages | cut -c1-60)"
A="$WORK/patches/received.syx"
save_patch "$A"
syx_matches_memory "$A" 3 || fail "the panel after Receive differs from the synth's part 4"
log "the saved panel equals the synth's memory of part 4"

# ---- power cycle, Send Panel -----------------------------------------------------

synth power
syx_matches_memory "$A" 3 2>/dev/null && fail "the power cycle left the sound in the synth"
mark_receiver
key_to "$editor" F5 || fail "focus"
wait_for 8 new_count_at_least 51 || fail "Send Panel: $(new_messages | wc -l) messages"
sleep 0.5
syx_matches_memory "$A" 3 || fail "after Send Panel the synth's part 4 differs from the panel"
log "Send Panel after a power cycle: the synth's part 4 equals the panel"

# ---- Open Patch, then Receive: the panel is unchanged --------------------------------

synth power
# The panel reset puts the part box back to 1 as well.
key_to "$editor" F12 || fail "focus"
key_to "$editor" alt+p || fail "focus"
key_to "$editor" ctrl+a 4 Return || fail "focus"
mark_receiver
key_to "$editor" ctrl+o || fail "focus"
file_dialog "Open Patch" "$A"
wait_for 8 new_count_at_least 51 || fail "Open Patch did not send the file"
sleep 0.5
receive_patch 10 3 "receive after Open Patch"
last_receive | grep -q 'Received part 4' || fail "no success: $(last_receive)"
B="$WORK/patches/after-open.syx"
save_patch "$B"
cmp -s "$A" "$B" || fail "Open Patch then Receive changed the panel"
log "Open Patch, then Receive: the panel is unchanged"

# After the file dialogs the keys still reach the controls: Alt+2, Tab to
# Fcutoff, Left sends its next value down to part 4.
edit_fcutoff "$editor"
expect_new_messages 2 "Fcutoff Left after the file dialogs"
new_messages | grep -q '^f0 41 10 6a 12 02 03 10 51 ' || fail "Fcutoff Left did not reach part 4: $(new_messages)"
key_to "$editor" ctrl+z || fail "focus"
expect_new_messages 4 "Ctrl+Z of that step"
log "keys reach the bars after the file dialogs"

# ---- silence and a bad checksum: the error, nothing changes ---------------------------

error_box() {
  local what=$1 box
  box=$(await_window "Receive Patch" 4) || fail "$what: no error box"
  key_to "$box" Return || fail "focus"
  wait_for 3 no_visible_window "Receive Patch" || fail "$what: the error box stays"
}

synth silent on
receive_patch 10 3 "silent synth"
error_box "silent synth"
last_receive | grep -q 'No answer from the synthesizer within 2 s' || fail "silent: $(last_receive)"
elapsed=$(last_receive | sed -E 's/.*\(([0-9]+) ms\)$/\1/')
((elapsed >= 2000 && elapsed <= 2500)) || fail "the silent receive ended after $elapsed ms, not within 2..2.5 s"
log "silent synth: error after $elapsed ms"
synth silent off

synth bad-checksum on
receive_patch 10 3 "bad checksum"
error_box "bad checksum"
last_receive | grep -q 'was not received' || fail "bad checksum: $(last_receive)"
synth bad-checksum off
C="$WORK/patches/after-errors.syx"
save_patch "$C"
cmp -s "$A" "$C" || fail "a failed receive changed the panel"
log "bad checksum: the error; the panel unchanged after both failures"

# ---- edits during a receive, the panel reset during a burst (200 ms gap) -----------

set_gap 2 0 0
# Fcutoff's Left leaves behind the requests, after the synth has answered them.
# Alt+1 first: Alt+2 then enters the filter frame at Fcutoff.
key_to "$editor" alt+1 || fail "focus"
sleep 0.2
key_to "$editor" alt+2 || fail "focus"
sleep 0.2
RX_MARK=$(received_log_count)
mark_receiver
key_to "$editor" ctrl+r Left || fail "focus"
wait_for 4 receive_done || fail "edit during the receive: the receive did not end"
last_receive | grep -q 'Received part 4' || fail "edit during the receive: $(last_receive)"
expect_new_messages 5 "the requests and Fcutoff's Left"
new_messages | tail -n 2 | grep -q '^f0 41 10 6a 12 02 03 10 51 ' ||
  fail "Fcutoff's Left did not follow the requests: $(new_messages | tail -n 2)"
D="$WORK/patches/edited-during-receive.syx"
save_patch "$D"
syx_matches_memory "$D" 3 || fail "after an edit during the receive the synth's part 4 differs from the panel"
log "Fcutoff moved during the receive: kept, and the synth's part 4 equals the panel"

mark_receiver
key_to "$editor" F5 || fail "focus"
sleep 1
t0=$(now)
# F12 and a key at once: the reset must not hold the key (nor the Save dialog).
key_to "$editor" F12 Left ctrl+s || fail "focus"
await_window "Save Patch" 1 >/dev/null || fail "the keys after F12 waited: no Save dialog within 1 s"
log "F12 during the burst: the keys after it were taken within $(elapsed_since "$t0") s"
E="$WORK/patches/during-burst.syx"
rm -f "$E"
file_dialog "Save Patch" "$E"
wait_for 5 test -s "$E" || fail "Save Patch wrote no $E"
wait_for 15 new_count_at_least 53 || fail "F12 during the burst: $(new_messages | wc -l) of 53 messages arrived"
sleep 0.5
diff <(new_messages | head -n 51) <(syx_messages "$D") >&2 || fail "the burst that F12 interrupted differs from the panel"
(($(new_messages | wc -l) == 53)) || fail "F12 during the burst: $(new_messages | wc -l) messages, not 51 + 2"
left=$(new_messages | sed -n 52p)
[[ $left == "f0 41 10 6a 12 02 00 10 51 "* ]] || fail "the Left after F12 did not go to part 1: $left"
syx_messages "$E" | grep -qx "$left" || fail "the panel saved during the burst does not hold the Left's Fcutoff"
log "F12 during a 200 ms burst: all 51 messages arrived, then the Left on part 1"
set_gap 2 0
key_to "$editor" alt+p || fail "focus"
key_to "$editor" ctrl+a 4 Return || fail "focus"

# ---- device ID 11H ---------------------------------------------------------------

key_to "$editor" alt+d || fail "focus"
sleep 0.3
key_to "$editor" p || fail "focus"
prefs=$(await_window "Preferences" 5) || fail "no Preferences dialog"
key_to "$prefs" alt+d || fail "focus"
key_to "$prefs" ctrl+a 1 8 || fail "focus"
key_to "$prefs" Return || fail "focus"
wait_for 3 no_visible_window "Preferences" || fail "the Preferences dialog stays"
synth device 0x11
receive_patch 11 3 "device 11H, synth at 11H"
last_receive | grep -q 'Received part 4' || fail "device 11H: $(last_receive)"
synth device 0x10
receive_patch 11 3 "device 11H, synth at 10H"
error_box "synth at 10H"
last_receive | grep -q 'No answer' || fail "synth at 10H answered: $(last_receive)"

kill -TERM "$VPID" 2>/dev/null
log "PASS"
