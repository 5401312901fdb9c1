#!/usr/bin/env bash
# One run of the real program under valgrind memcheck, on a private X server
# with a window manager and a private JACK server with a MIDI receiver:
# start-up (splash, setup dialog OK onto the receiver), a box choice and a
# bar step, the panel reset, the same bar step again, Initialize > Part, and
# Exit with its confirmation, so that the program ends normally and the leak
# check runs. Any memcheck error or a definite/indirect leak not covered by
# velko.supp fails the run.
# Usage: run.sh path/to/velko path/to/patchinit.txt
set -uo pipefail

VELKO_BIN=${1:?usage: run.sh velko patchinit.txt}
PATCHINIT=${2:?usage: run.sh velko patchinit.txt}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SUPP="$HERE/velko.supp"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-valgrind.XXXXXX")
# shellcheck source-path=SCRIPTDIR source=../e2e/lib.sh
source "$HERE/../e2e/lib.sh"

require_tools valgrind Xvfb openbox xdotool xprop xwininfo jackd jack_lsp jack_midi_dump stdbuf setsid

# Memcheck slows the program down twenty to fifty times: every wait on it is
# long, and none of them is a fixed sleep standing in for "it is done".
SLOW=60
VG_LOG="$WORK/valgrind.log"
VG_ERROR_RC=97

failure_report() {
  echo "---- velko output ----" >&2
  tail -n 40 "$WORK/velko.log" >&2 2>/dev/null
  echo "---- receiver ----" >&2
  cut -c1-120 "$WORK/recv.log" 2>/dev/null | tail -n 20 >&2
  echo "---- jackd ----" >&2
  tail -n 20 "$WORK/jackd.log" >&2 2>/dev/null
  show_valgrind_log
}
trap finish EXIT
trap 'exit 130' INT TERM

# The error records and the leak records with their generated suppressions,
# without the banner; long logs are cut, the summaries always shown.
show_valgrind_log() {
  [[ -s $VG_LOG ]] || return 0
  echo "---- valgrind log ($VG_LOG) ----" >&2
  sed -n '/^==[0-9]*== Command:/,$p' "$VG_LOG" | sed '1,/^==[0-9]*== *$/d' | head -n 600 >&2
  echo "---- valgrind summaries ----" >&2
  grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable|suppressed:' "$VG_LOG" >&2
}

# ---- MIDI bytes (dataset and expect_* in lib.sh) --------------------------------

EXPECT_WAIT=$SLOW
EXPECT_SETTLE=2

# Fcutoff starts at 128; Left takes it to 127, sent as 7EH to tone blocks 10H
# and 12H of part 0.
FCUTOFF_LEFT=("$(dataset 02 00 10 51 7e)" "$(dataset 02 00 12 51 7e)")
# The filter box on its third item ("Down Down Enter").
FILTER_ITEM2=("$(dataset 02 00 10 50 02)" "$(dataset 02 00 12 50 02)"
  "$(dataset 02 00 00 44 00)" "$(dataset 02 00 12 00 00)")

# ---- keys and windows under a slow program -------------------------------------

# Keys wait for the X input focus (has_input_focus), which a slowed program
# takes late; a modal box may be blocking the window that still has it.
slow_key_to() {
  local id=$1
  shift
  if ! has_input_focus "$id"; then
    is_active "$id" || xdotool windowactivate "$id" 2>/dev/null || true
    wait_for "$SLOW" has_input_focus "$id" || fail "window $id did not take the focus"
  fi
  xdotool key --clearmodifiers "$@"
}

# Keys that only move the focus inside the program leave no trace outside it;
# they are sent one at a time, in order, and X keeps them queued.
keys_to() {
  local id=$1 k
  shift
  for k in "$@"; do
    slow_key_to "$id" "$k"
    sleep 0.3
  done
}

jack_connected_to_receiver() {
  jack_lsp -c 2>/dev/null | awk '/^[^ \t]/ { cur = $0; next } cur ~ /^Velko:Velko output$/ && $1 == "recv:input" { found = 1 } END { exit !found }'
}

# ---- servers -------------------------------------------------------------------

APPDIR="$WORK/app"
make_portable_copy

start_display || exit 1
log "X display $DISPLAY with openbox"

# The same small pool of server names as the end-to-end test (JACK's server
# table has eight entries and keeps those of killed servers). Memcheck runs
# one thread at a time, so the program's JACK process callbacks often miss
# their cycle; a synchronous server waits for them (up to the long client
# timeout) instead of passing on an empty buffer, and long periods mean few
# cycles to miss.
start_jack_and_receiver -r -S -t 10000 -d dummy -p 2048

# ---- the program under memcheck ------------------------------------------------

export VELKO_MIDI_API=jack
# xcb under Xvfb, without GL: widgets need none, and Mesa's drivers would only
# add their own noise to the log.
export QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none
# No session bus here; do not let the toolkit go looking for one.
export DBUS_SESSION_BUS_ADDRESS=disabled: QT_LINUX_ACCESSIBILITY_ALWAYS_ON=0 NO_AT_BRIDGE=1

VELKO_T0=$(now)
(cd "$APPDIR" && exec setsid valgrind --tool=memcheck --error-exitcode=$VG_ERROR_RC \
  --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
  --suppressions="$SUPP" --gen-suppressions=all --num-callers=40 \
  --log-file="$VG_LOG" ./velko) >"$WORK/velko.log" 2>&1 &
VPID=$!
STARTED_PGIDS+=("$VPID")

about=$(await_window "About Velko" "$SLOW") || fail "no About window at start"
log "About window up"
dialog=$(await_window "Velko Setup" "$SLOW") || fail "no setup dialog after the splash"
log "setup dialog up $(elapsed_since "$VELKO_T0")s after start"

# Entry 1 is the receiver's input, the only MIDI input on the server.
keys_to "$dialog" alt+o Down alt+k
editor=$(await_window "Velko" "$SLOW") || fail "no editor window after OK"
wait_for "$SLOW" no_visible_window "Velko Setup" || fail "the setup dialog stays after OK"
wait_for "$SLOW" jack_connected_to_receiver || fail "OK on entry 1 did not open a port connected to recv:input"
about=$(await_window "About Velko" "$SLOW") || fail "the About window does not show over the editor"
click_in_window "$about" 50 80
wait_for "$SLOW" is_unmapped "$about" || fail "a click did not hide the About window"
log "editor shown on the receiver's port, About window hidden"
(($(received_count) == 0)) || fail "messages arrived before any edit"

# A box choice: the filter frame starts at its box.
mark_receiver
keys_to "$editor" alt+2 Down Down Return
expect_exact_new "filter box, third item" "${FILTER_ITEM2[@]}"

# A bar step: Tab goes on to Fcutoff.
mark_receiver
keys_to "$editor" Tab Left
expect_exact_new "Fcutoff Left" "${FCUTOFF_LEFT[@]}"

# The panel reset sends nothing, and closes and reopens the port.
mark_receiver
keys_to "$editor" F12
sleep 5
(($(received_count) == RECV_MARK)) || fail "the panel reset sent messages"
wait_for "$SLOW" jack_connected_to_receiver || fail "the port is not open again after the panel reset"

# Fcutoff keeps the focus and is back at 128: the same step sends the same
# bytes again. (Alt+2 would not do here: the frame gives the focus back to the
# child that last had it.)
mark_receiver
keys_to "$editor" Left
expect_exact_new "Fcutoff Left after the panel reset" "${FCUTOFF_LEFT[@]}"

# Initialize > Part: the question, then five messages to part 0.
mark_receiver
keys_to "$editor" ctrl+F12
question=$(await_window "Velko Initialization" "$SLOW") || fail "no question box after Ctrl+F12"
(($(received_count) == RECV_MARK)) || fail "messages sent before the question was answered"
keys_to "$question" Return
expect_new_messages 5 "Initialize > Part"
lengths=$(new_messages | awk '{ printf "%s%d/%s%s", sep, NF, $8, ($1 == "f0" && $NF == "f7" && $7 == "00") ? "" : "!"; sep = " " }')
[[ $lengths == "83/00 140/10 140/12 140/14 140/16" ]] || fail "Initialize > Part sent [$lengths] (bytes/block)"
log "Initialize > Part: five messages, blocks 00 10 12 14 16"

# Exit with its confirmation: the program ends and memcheck reports.
mark_receiver
keys_to "$editor" alt+e
question=$(await_window "Velko Quiting\\?" "$SLOW") || fail "no exit question after Alt+E"
keys_to "$question" Return
log "exit confirmed; waiting for the leak check"
wait_for $((SLOW * 2)) velko_gone || fail "the program is still running after OK to the exit question"
wait "$VPID"
rc=$?
log "program and memcheck done $(elapsed_since "$VELKO_T0")s after start, exit code $rc"
(($(received_count) == RECV_MARK)) || fail "messages arrived after the exit"

grep -q 'ERROR SUMMARY: 0 errors' "$VG_LOG" || fail "memcheck reported errors"
((rc != VG_ERROR_RC)) || fail "memcheck reported errors (exit code $rc)"
((rc == 0)) || fail "the program exited with code $rc"
grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable|suppressed:' "$VG_LOG" |
  sed 's/^==[0-9]*== */  /' >&2
log "PASS"
