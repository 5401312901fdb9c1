#!/usr/bin/env bash
# The test note in the real program under Xvfb + openbox, through a private
# JACK server to jack_midi_dump: Ctrl+T plays the note on part 1's channel
# and ends it after its length; Exit while a note sounds still sends its
# note-off before the program ends.
# Usage: testnote.sh path/to/velko path/to/patchinit.txt
set -uo pipefail

VELKO_BIN=${1:?usage: testnote.sh velko patchinit.txt}
PATCHINIT=${2:?usage: testnote.sh velko patchinit.txt}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-testnote.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"

begin_on_jack

# Long enough that the exit, not the note's own end, sends the second
# note-off; short enough to wait for the first.
LENGTH_MS=3000

APPDIR="$WORK/app"
start_portable_on_jack
mkdir -p "$XDG_CONFIG_HOME/velko"
printf '[testNote]\nlengthMs=%d\n' "$LENGTH_MS" >"$XDG_CONFIG_HOME/velko/velko.conf"
start_portable_copy "$WORK/velko.log" QT_LOGGING_RULES="velko.midi.debug=true"
pass_startup
wait_for 5 has_port Velko:Velko || fail "no virtual port Velko:Velko"
jack_connect Velko:Velko recv:input || fail "cannot connect Velko:Velko to the receiver"

# Part 1 is selected at start: channel 1, note 60 (3CH) at velocity 100 (64H).
mark_receiver
key_to "$editor" ctrl+t || fail "focus"
wait_for 2 new_count_at_least 1 || fail "Ctrl+T: no note-on"
[[ $(new_messages) == "90 3c 64" ]] || fail "Ctrl+T: the first message is $(new_messages | head -n 1), not 90 3c 64"
sleep 0.5
(($(new_messages | wc -l) == 1)) || fail "Ctrl+T: the note ended at once: $(new_messages | tr '\n' ' ')"
EXPECT_WAIT=$((LENGTH_MS / 1000 + 3))
expect_exact_new "Ctrl+T" "90 3c 64" "80 3c 40"

# A second note, and Exit before it ends.
mark_receiver
t0=$(now)
key_to "$editor" ctrl+t || fail "focus"
wait_for 2 new_count_at_least 1 || fail "second Ctrl+T: no note-on"
key_to "$editor" alt+e || fail "focus"
question=$(await_window "Velko Quiting\\?" 5) || fail "no exit question after Alt+E"
key_to "$question" Return || fail "focus"
wait_for 5 velko_gone || fail "the program is still running 5 s after OK to the exit question"
took=$(elapsed_since "$t0")
log "the program ended ${took} s after the note-on"
awk -v t="$took" -v l="$LENGTH_MS" 'BEGIN { exit !(t * 1000 < l) }' ||
  fail "the exit took ${took} s, longer than the note: the note-off cannot be told from its own end"
sleep "$EXPECT_SETTLE"
got=$(new_messages | tr '\n' '|')
[[ $got == "90 3c 64|80 3c 40|" ]] || fail "exit while the note sounds: the receiver got ${got//|/; }"
log "exit while the note sounds: its note-off arrived before the program ended"
wait "$VPID"
rc=$?
((rc == 0)) || fail "exited with code $rc"
