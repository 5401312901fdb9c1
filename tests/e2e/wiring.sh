#!/usr/bin/env bash
# The user's wiring comes back: the real program under Xvfb + openbox on a
# private jackd. Run 1: Velko:Velko is connected to the receiver by hand,
# an edit reaches it, Exit and OK. Run 2, same program folder and per-user
# settings: the program connects Velko:Velko to the receiver again itself,
# and an edit reaches it with no wiring by the script.
# Usage: wiring.sh path/to/velko path/to/patchinit.txt
set -uo pipefail

VELKO_BIN=${1:?usage: wiring.sh velko patchinit.txt}
PATCHINIT=${2:?usage: wiring.sh velko patchinit.txt}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-wiring.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"

require_tools Xvfb openbox xdotool xprop xwininfo jackd jack_lsp jack_connect jack_midi_dump stdbuf setsid

failure_report() {
  local run
  for run in 1 2; do show_log "velko, run $run" "$WORK/velko-$run.log" 40; done
  echo "---- connections ----" >&2
  jack_lsp -c >&2 2>/dev/null
  echo "---- velko.conf ----" >&2
  cat "${CONF:-}" >&2 2>/dev/null
  show_log jackd "$WORK/jackd.log"
}
trap finish EXIT
trap 'exit 130' INT TERM

# True when jack_lsp -c lists port $2 under port $1.
jack_connected() { jack_lsp -c 2>/dev/null | awk -v p="$1" -v q="$2" '
  /^[^ \t]/ { cur = $0; next } { sub(/^[ \t]+/, ""); if (cur == p && $0 == q) found = 1 } END { exit !found }'; }

exit_program() {
  local question rc
  key_to "$editor" alt+e || fail "focus"
  question=$(await_window "Velko Quiting\\?" 5) || fail "no exit question after Alt+E"
  key_to "$question" Return || fail "focus"
  wait_for 5 velko_gone || fail "run $1 still running 5 s after OK to the exit question"
  wait "$VPID"
  rc=$?
  ((rc == 0)) || fail "run $1 exited with code $rc"
}

FCUTOFF_LEFT=("$(dataset 02 00 10 51 7e)" "$(dataset 02 00 12 51 7e)")
APPDIR="$WORK/app"
start_portable_on_jack
CONF="$XDG_CONFIG_HOME/velko/velko.conf"

# ---- run 1: the user wires the virtual port ------------------------------------

start_portable_copy "$WORK/velko-1.log"
pass_startup
wait_for 5 has_port Velko:Velko || fail "no virtual port Velko:Velko"
jack_connected Velko:Velko recv:input && fail "Velko:Velko is connected before anyone wired it"
jack_connect Velko:Velko recv:input || fail "jack_connect Velko:Velko recv:input"
edit_fcutoff "$editor"
expect_exact_new "run 1, Fcutoff Left through the hand-made connection" "${FCUTOFF_LEFT[@]}"
exit_program 1
has_port Velko:Velko && fail "the virtual port outlived the program"
grep -q 'recv:input' "$CONF" 2>/dev/null || fail "the per-user settings do not remember recv:input"
log "run 1: the exit stored $(grep -m1 'recv:input' "$CONF")"

# ---- run 2: the wiring comes back ------------------------------------------------

start_portable_copy "$WORK/velko-2.log"
pass_startup
wait_for 5 jack_connected Velko:Velko recv:input || fail "run 2 did not connect Velko:Velko to recv:input again"
log "run 2: Velko:Velko -> recv:input again"
edit_fcutoff "$editor"
expect_exact_new "run 2, Fcutoff Left with no wiring by hand" "${FCUTOFF_LEFT[@]}"
exit_program 2
grep -q 'recv:input' "$CONF" || fail "the second exit forgot recv:input"
log "PASS"
