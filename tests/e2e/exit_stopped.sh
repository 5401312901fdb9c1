#!/usr/bin/env bash
# Exit while the JACK server is stopped (SIGSTOP): the real program under
# Xvfb + openbox on a private jackd. After an edit through the virtual
# port, the server is stopped, then Exit and OK: the process must be gone
# within 3 s with velko.ini whole, and the server is continued afterwards in
# any case.
# Usage: exit_stopped.sh path/to/velko path/to/patchinit.txt
set -uo pipefail

VELKO_BIN=${1:?usage: exit_stopped.sh velko patchinit.txt}
PATCHINIT=${2:?usage: exit_stopped.sh velko patchinit.txt}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-exit.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"

require_tools Xvfb openbox xdotool xprop xwininfo jackd jack_lsp jack_connect jack_midi_dump stdbuf setsid

failure_report() {
  echo "---- velko ----" >&2
  tail -n 40 "$WORK/velko.log" >&2 2>/dev/null
  echo "---- jackd ----" >&2
  tail -n 20 "$WORK/jackd.log" >&2 2>/dev/null
}
thaw() { [[ -n ${JACKD_PID:-} ]] && kill -CONT "$JACKD_PID" 2>/dev/null; }
# The server runs on before the cleanup stops it, whatever happened.
trap 'thaw; finish' EXIT
trap 'exit 130' INT TERM

APPDIR="$WORK/app"
mkdir -p "$APPDIR"
cp "$VELKO_BIN" "$APPDIR/velko"
cp "$PATCHINIT" "$APPDIR/patchinit.txt"

start_display || exit 1
start_jack_and_receiver -r -d dummy -p 256
export VELKO_MIDI_API=jack

(cd "$APPDIR" && exec setsid ./velko) >"$WORK/velko.log" 2>&1 &
VPID=$!
STARTED_PGIDS+=("$VPID")
velko_alive() {
  local state
  state=$(awk '{ print $3 }' "/proc/$VPID/stat" 2>/dev/null) || return 1
  [[ -n $state && $state != Z ]]
}
velko_gone() { ! velko_alive; }

pass_startup
wait_for 5 has_port Velko:Velko || fail "no virtual port Velko:Velko"
jack_connect Velko:Velko recv:input || fail "cannot connect Velko:Velko to the receiver"
mark_receiver
# Filter frame (Alt+2) starts at the filter box; Tab goes on to Fcutoff.
key_to "$editor" alt+2 || fail "focus"
sleep 0.2
key_to "$editor" Tab || fail "focus"
sleep 0.2
key_to "$editor" Left || fail "focus"
expect_new_messages 2 "Fcutoff Left"
ini_bytes() { od -An -tx1 -v "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
printf '[Velko Setup]\r\nOutput = 0 \r\n' >"$WORK/ini.want"
[[ $(ini_bytes "$APPDIR/velko.ini") == "$(ini_bytes "$WORK/ini.want")" ]] || fail "velko.ini was not written at OK"

kill -STOP "$JACKD_PID" || fail "cannot stop jackd"
log "jackd stopped"
key_to "$editor" alt+e || fail "focus"
question=$(await_window "Velko Quiting\\?" 5) || fail "no exit question after Alt+E"
key_to "$question" Return || fail "focus"
t0=$(now)
wait_for 3 velko_gone || fail "the program is still running 3 s after OK to the exit question with the server stopped"
log "the program ended $(elapsed_since "$t0") s after OK"
thaw
wait "$VPID"
rc=$?
((rc == 0)) || fail "exited with code $rc"
[[ $(ini_bytes "$APPDIR/velko.ini") == "$(ini_bytes "$WORK/ini.want")" ]] || fail "velko.ini is not whole after the exit"
log "exit with the server stopped: gone within 3 s, code 0, velko.ini whole"
