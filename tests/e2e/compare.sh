#!/usr/bin/env bash
# Compare and Randomize in the real program under Xvfb + openbox, sending
# through a private JACK server to jack_midi_dump:
#   one step of Fcutoff, then F6 sends the starting panel (the reference),
#   F6 again the edited one, Ctrl+Z the reference again;
#   Edit > Randomize > Fully (Alt+D, N, F) sends data sets for part 1, and
#   Ctrl+Z sends as many back.
# Usage: compare.sh velko patchinit.txt
set -uo pipefail

VELKO_BIN=${1:?usage: compare.sh velko patchinit.txt}
PATCHINIT=${2:?usage: compare.sh velko patchinit.txt}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-compare.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"

begin_on_jack

APPDIR="$WORK/app"
export XDG_DATA_HOME="$WORK/userdata"
start_portable_on_jack
start_portable_copy "$WORK/velko.log" VELKO_RANDOM_SEED=1
pass_startup

wait_for 5 has_port Velko:Velko || fail "no virtual port"
jack_connect Velko:Velko recv:input || fail "jack_connect Velko:Velko recv:input"

edit_fcutoff "$editor"
expect_exact_new "Fcutoff one step down" "$(dataset 02 00 10 51 7e)" "$(dataset 02 00 12 51 7e)"

# The whole panel (51 messages at the start) with Fcutoff at data $1 in
# both tone blocks.
expect_panel_with_cutoff() {
  local what=$1 cutoff=$2 block
  expect_new_messages 51 "$what"
  for block in 10 12; do
    new_messages | grep -qx "$(dataset 02 00 "$block" 51 "$cutoff")" ||
      fail "$what: no Fcutoff ${cutoff}H to block ${block}H"
  done
  log "$what: the panel with Fcutoff ${cutoff}H"
}

mark_receiver
key_to "$editor" F6 || fail "focus"
expect_panel_with_cutoff "F6, the reference" 7f
mark_receiver
key_to "$editor" F6 || fail "focus"
expect_panel_with_cutoff "F6 again, the edited panel" 7e
mark_receiver
key_to "$editor" ctrl+z || fail "focus"
expect_panel_with_cutoff "Ctrl+Z, the reference again" 7f

mark_receiver
key_to "$editor" alt+d || fail "focus"
sleep 0.3
key_to "$editor" n f || fail "focus"
wait_for "$EXPECT_WAIT" new_count_at_least 10 || fail "Randomize > Fully sent $(new_messages | wc -l) messages"
# The burst is over once nothing more comes for a while.
count=0
while ((count != $(new_messages | wc -l))); do
  count=$(new_messages | wc -l)
  sleep 1
done
new_messages | grep -vq '^f0 41 10 6a 12 02 00 ' && fail "Randomize sent something other than data sets for part 1"
log "Randomize > Fully: $count data sets for part 1"
mark_receiver
key_to "$editor" ctrl+z || fail "focus"
expect_new_messages "$count" "Ctrl+Z after Randomize"
log "Ctrl+Z after Randomize: $count data sets back"

kill -TERM "$VPID" 2>/dev/null
log "PASS"
