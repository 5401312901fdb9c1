#!/usr/bin/env bash
# MIDI Learn in the real program under Xvfb + openbox, on a private JACK
# server: a knob (a JACK client) sends control changes into Velko:Velko In.
#   Fcutoff focused, Ctrl+M, CC 74 on channel 1: learned, nothing sent;
#   CC 74 at 0, 127 and 64: Fcutoff's data sets for both tone blocks at
#   00H, 7FH and 40H reach the receiver; the mapping is in the user's file.
# Usage: midilearn.sh velko patchinit.txt knob
set -uo pipefail

VELKO_BIN=${1:?usage: midilearn.sh velko patchinit.txt knob}
PATCHINIT=${2:?usage: midilearn.sh velko patchinit.txt knob}
KNOB=${3:?usage: midilearn.sh velko patchinit.txt knob}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-midilearn.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"

begin_on_jack "knob=$WORK/knob.log"

APPDIR="$WORK/app"
export XDG_DATA_HOME="$WORK/userdata"
start_portable_on_jack

# The knob reads its messages from a FIFO held open both ways, as the synth does.
mkfifo "$WORK/knob.in"
exec 8<>"$WORK/knob.in"
spawn bash -c 'exec "$0" --name=knob <"$1"' "$KNOB" "$WORK/knob.in" >"$WORK/knob.log" 2>&1
wait_for 10 grep -q '^ready' "$WORK/knob.log" || fail "the knob did not start"
knob_sent() { grep -c '^sent ' "$WORK/knob.log"; }
# One control change, taken by JACK before this returns.
turn() {
  local want
  want=$(($(knob_sent) + 1))
  echo "$*" >&8
  knob_took() { (($(knob_sent) >= want)); }
  wait_for 5 knob_took || fail "the knob did not send \"$*\""
}

start_portable_copy "$WORK/velko.log"
pass_startup

wait_for 5 has_port Velko:Velko || fail "no virtual port"
wait_for 5 has_port "Velko:Velko In" || fail "no input port Velko:Velko In"
jack_connect Velko:Velko recv:input || fail "jack_connect Velko:Velko recv:input"
jack_connect knob:out "Velko:Velko In" || fail "jack_connect knob:out Velko:Velko In"
log "Velko:Velko -> recv:input; knob:out -> Velko:Velko In"

mark_receiver
focus_fcutoff "$editor"
key_to "$editor" ctrl+m || fail "focus"
sleep 0.3
turn b0 4a 10
sleep 1
(($(new_messages | wc -l) == 0)) || { new_messages >&2; fail "the learned change sent something"; }
conf="$XDG_CONFIG_HOME/velko/velko.conf"
wait_for 3 grep -q '^map=1:74:Fcutoff$' "$conf" || { cat "$conf" >&2; fail "the mapping is not in $conf"; }
log "CC 74 learned for Fcutoff and stored"

# Far enough apart that the queue merges nothing.
mark_receiver
turn b0 4a 00
sleep 0.3
turn 4a 7f
sleep 0.3
turn b0 4a 40
expect_exact_new "CC 74 at 0, 127 and 64" \
  "$(dataset 02 00 10 51 00)" "$(dataset 02 00 12 51 00)" \
  "$(dataset 02 00 10 51 7f)" "$(dataset 02 00 12 51 7f)" \
  "$(dataset 02 00 10 51 40)" "$(dataset 02 00 12 51 40)"

kill -TERM "$VPID" 2>/dev/null
log "PASS"
