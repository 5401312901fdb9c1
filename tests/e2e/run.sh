#!/usr/bin/env bash
# The real program on a real X server with a window manager, sending through
# a private JACK server to a real MIDI receiver. Two runs in one folder:
#   run 1: splash timing, setup by keyboard, one bar edit through the virtual
#          port, Set&up onto the receiver's own port, Initialize > Part, Exit;
#   run 2: started with stderr closed (velko 2>&-): the saved device comes
#          back, an edit arrives through it, Save Patch and Open Patch through
#          their file dialogs, Ctrl+Z, and the close box path asks before
#          quitting.
# The folder's name holds the byte E4H, which is not UTF-8: velko.ini and
# patchinit.txt must still be the ones beside the program.
# Usage: run.sh path/to/velko path/to/patchinit.txt
set -uo pipefail

VELKO_BIN=${1:?usage: run.sh velko patchinit.txt}
PATCHINIT=${2:?usage: run.sh velko patchinit.txt}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-e2e.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"

require_tools Xvfb openbox xdotool xprop xwininfo jackd jack_lsp jack_connect jack_disconnect jack_midi_dump stdbuf setsid

failure_report() {
  echo "---- velko output (last run) ----" >&2
  cat "$WORK"/velko-run*.log 2>/dev/null | tail -n 40 >&2
  if sanitizer_report >/dev/null; then
    echo "---- sanitizer report ----" >&2
    sed -n '/==ERROR: \|runtime error: /,$p' "$WORK"/velko-run*.log | head -n 150 >&2
  fi
  show_log receiver "$WORK/recv.log"
  show_log jackd "$WORK/jackd.log"
}
trap finish EXIT
trap 'exit 130' INT TERM

# A sanitizer build writes its reports to stderr; any report fails the test,
# even one that did not change the exit code.
sanitizer_report() {
  grep -E -m 1 -e '==[0-9]+==ERROR: ' -e ': runtime error: ' -e '^SUMMARY: [A-Za-z]+Sanitizer' "$WORK"/velko-run*.log 2>/dev/null
}

# ---- MIDI bytes ------------------------------------------------------------

# Fcutoff starts at 128; Left takes it to 127, which the synthesizer gets as 7EH
# in tone blocks 10H and 12H of part 0.
FCUTOFF_LEFT=("$(dataset 02 00 10 51 7e)" "$(dataset 02 00 12 51 7e)")

ini_bytes() { od -An -tx1 -v "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
expect_ini() {
  local entry=$1 want got
  printf '[Velko Setup]\r\nOutput = %d \r\n' "$entry" >"$WORK/ini.want"
  want=$(ini_bytes "$WORK/ini.want")
  # OK writes the file after it hides the dialog, so give it a moment.
  ini_holds() { [[ -f $APPDIR/velko.ini && $(ini_bytes "$APPDIR/velko.ini") == "$want" ]]; }
  wait_for 5 ini_holds || true
  [[ -f $APPDIR/velko.ini ]] || fail "velko.ini was not written"
  got=$(ini_bytes "$APPDIR/velko.ini")
  [[ $got == "$want" ]] || fail "velko.ini holds [$got], expected [$want]"
  log "velko.ini holds exactly \"[Velko Setup]\\r\\nOutput = $entry \\r\\n\""
}

# OK also stores the entry with its device name in the per-user file, which
# lives under this run's XDG_CONFIG_HOME and never beside velko.ini.
expect_user_device() {
  local entry=$1 conf="$XDG_CONFIG_HOME/velko/velko.conf"
  user_device_holds() { grep -qx "deviceEntry=$entry" "$conf" 2>/dev/null; }
  wait_for 5 user_device_holds || fail "$conf does not hold deviceEntry=$entry: $(cat "$conf" 2>&1)"
  grep -q '^deviceName=.' "$conf" || fail "$conf holds no device name"
  [[ -e $APPDIR/velko.conf || -e $APPDIR/velko/velko.conf ]] && fail "the per-user file was written into $APPDIR"
  log "per-user file holds entry $entry, $(grep -m1 '^deviceName=' "$conf")"
}

# ---- the program -------------------------------------------------------------

RUN=0
start_velko() {
  RUN=$((RUN + 1))
  VELKO_T0=$(now)
  if [[ ${1:-} == closed-stderr ]]; then
    (cd "$APPDIR" && exec setsid ./velko 2>&-) >"$WORK/velko-run$RUN.log" &
    VPID=$!
    STARTED_PGIDS+=("$VPID")
  else
    start_portable_copy "$WORK/velko-run$RUN.log"
  fi
}

# The splash shows for nine real seconds, during which a click or Escape
# changes nothing; then the setup dialog replaces it. Prints the dialog's id.
splash_then_setup() {
  local about dialog t
  about=$(await_window "About Velko" 8) || fail "no About window at start"
  click_in_window "$about" 50 80
  sleep 0.3
  has_visible_window "About Velko" || fail "a click during the start-up wait hid the About window"
  key_to "$about" Escape || fail "focus"
  sleep 0.3
  has_visible_window "About Velko" || fail "Escape during the start-up wait closed the About window"
  has_visible_window "Velko Setup" && fail "the setup dialog came before the wait ended"
  dialog=$(await_window "Velko Setup" 16) || fail "no setup dialog within 16 s"
  t=$(elapsed_since "$VELKO_T0")
  log "setup dialog appeared ${t}s after start"
  awk -v t="$t" 'BEGIN { exit !(t >= 8.5 && t <= 15) }' || fail "setup dialog at ${t}s, expected between 8.5 and 15 s"
  no_visible_window "About Velko" || fail "the About window still shows over the setup dialog"
  echo "$dialog"
}

# OK in the setup dialog shows the editor, with the About window over it;
# one click hides it. Prints the editor's id.
editor_after_ok() {
  local editor about
  editor=$(await_window "Velko" 5) || fail "no editor window after OK"
  no_visible_window "Velko Setup" || fail "the setup dialog stays after OK"
  about=$(await_window "About Velko" 5) || fail "the About window does not show over the editor"
  click_in_window "$about" 50 80
  wait_for 3 is_unmapped "$about" || fail "a click did not hide the About window"
  log "editor shown; the About window over it hid on one click"
  echo "$editor"
}

jack_connected() { jack_lsp -c 2>/dev/null | awk -v p="$1" -v q="$2" '
  /^[^ \t]/ { cur = $0; next } { sub(/^[ \t]+/, ""); if (cur == p && $0 == q) found = 1 } END { exit !found }'; }

# Ports of the program's numbered-device client that feed the receiver.
output_client_ports_to_receiver() {
  jack_lsp -c 2>/dev/null | awk '/^[^ \t]/ { cur = $0; next } cur ~ /^Velko:Velko output$/ && $1 == "recv:input" { print cur }'
}
numbered_device_open() { [[ -n $(output_client_ports_to_receiver) ]]; }

# ---- servers -----------------------------------------------------------------

APPDIR="$WORK/app-"$'\xe4'"-latin1"
# A per-user folder of its own: the program must not fall back to it.
export XDG_DATA_HOME="$WORK/userdata"
start_portable_on_jack

# ---- run 1 -------------------------------------------------------------------

start_velko
dialog=$(splash_then_setup) || exit 1

# OK is the only way out of the dialog.
key_to "$dialog" Escape || fail "focus"
key_to "$dialog" alt+F4 || fail "focus"
sleep 0.5
has_visible_window "Velko Setup" || fail "Escape or Alt+F4 closed the setup dialog"
[[ -e $APPDIR/velko.ini ]] && fail "velko.ini written before OK"

# No velko.ini yet: entry 0, the virtual port, is selected.
key_to "$dialog" alt+k || fail "focus"
editor=$(editor_after_ok) || exit 1
expect_ini 0

wait_for 5 has_port Velko:Velko || fail "no virtual port Velko:Velko"
jack_connect Velko:Velko recv:input || fail "jack_connect Velko:Velko recv:input"
(($(received_count) == 0)) || fail "messages arrived before any edit"
edit_fcutoff "$editor"
expect_exact_new "run 1, Fcutoff Left via the virtual port" "${FCUTOFF_LEFT[@]}"

# Text typed into a box that names an item, in any case, goes out on the
# first Enter: "saw" in LFO1 (Alt+1 leads to it) sends "Saw", index 2.
mark_receiver
key_to "$editor" alt+1 || fail "focus"
sleep 0.2
key_to "$editor" ctrl+a s a w Return || fail "focus"
expect_exact_new "run 1, \"saw\" typed into LFO1, Enter" "$(dataset 02 00 10 2d 02)" "$(dataset 02 00 12 2d 02)"

# Set&up again: the same dialog; entry 1 is the receiver's own input port.
key_to "$editor" alt+u || fail "focus"
dialog=$(await_window "Velko Setup" 5) || fail "Set&up did not show the setup dialog"
key_to "$dialog" alt+o Down || fail "focus"
sleep 0.2
key_to "$dialog" alt+k || fail "focus"
wait_for 5 no_visible_window "Velko Setup" || fail "the setup dialog stays after OK"
expect_ini 1
expect_user_device 1
wait_for 5 numbered_device_open || fail "entry 1 did not open a port connected to recv:input"
log "numbered device open: $(output_client_ports_to_receiver) -> recv:input"
[[ $(xdotool search --onlyvisible --name '^Velko$' | wc -l) == 1 ]] || fail "more than one editor window"

# Initialize > Part: five messages from patchinit.txt, in order, to part 0.
# The virtual port stays connected too, so a copy sent there would show.
mark_receiver
key_to "$editor" ctrl+F12 || fail "focus"
question=$(await_window "Velko Initialization" 5) || fail "no question box after Ctrl+F12"
sleep 0.3
(($(received_count) == RECV_MARK)) || fail "messages sent before the question was answered"
key_to "$question" Return || fail "focus"
expect_new_messages 5 "Initialize > Part"
new_messages | awk '
  function hex(s,   i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
  BEGIN { split("83 140 140 140 140", len, " "); split("00 10 12 14 16", blk, " ") }
  {
    n = NF; i = NR
    if (n != len[i]) { printf "message %d: %d bytes, expected %d\n", i, n, len[i]; bad = 1 }
    if ($1 != "f0" || $2 != "41" || $3 != "10" || $4 != "6a" || $5 != "12" || $6 != "02") {
      printf "message %d: header %s %s %s %s %s %s\n", i, $1, $2, $3, $4, $5, $6; bad = 1 }
    if ($7 != "00") { printf "message %d: part byte %s, expected 00\n", i, $7; bad = 1 }
    if ($8 != blk[i]) { printf "message %d: block byte %s, expected %s\n", i, $8, blk[i]; bad = 1 }
    if ($n != "f7") { printf "message %d: ends in %s\n", i, $n; bad = 1 }
    for (k = 2; k < n; k++) if (hex($k) >= 128) { printf "message %d: byte %d is %s\n", i, k, $k; bad = 1 }
    # Roland checksum: address, data and checksum sum to a multiple of 128.
    sum = 0
    for (k = 6; k < n; k++) sum += hex($k)
    if (sum % 128 != 0) { printf "message %d: checksum %s does not match\n", i, $(n - 1); bad = 1 }
  }
  END { if (NR != 5) bad = 1; exit bad }' >&2 || fail "Initialize > Part sent wrong messages"
log "Initialize > Part: 83, 140, 140, 140, 140 bytes, blocks 00 10 12 14 16, checksums valid"

# The user takes the virtual port's wiring away before the exit, so that run
# 2 has nothing of it to connect again.
jack_disconnect Velko:Velko recv:input || fail "jack_disconnect Velko:Velko recv:input"

# Exit: the question, OK, and the process ends with nothing more sent.
mark_receiver
key_to "$editor" alt+e || fail "focus"
question=$(await_window "Velko Quiting\\?" 5) || fail "no exit question after Alt+E"
key_to "$question" Return || fail "focus"
wait_for 5 velko_gone || fail "the program is still running 5 s after OK to the exit question"
wait "$VPID"
rc=$?
((rc == 0)) || fail "run 1 exited with code $rc"
sleep 0.3
(($(received_count) == RECV_MARK)) || fail "messages arrived after the exit"
log "run 1 exited with code 0; nothing sent on the way out"
has_port Velko:Velko && fail "the virtual port outlived the program"

# ---- run 2: same folder, the saved choice, stderr closed ---------------------

start_velko closed-stderr
dialog=$(splash_then_setup) || exit 1
mark_receiver
key_to "$dialog" alt+k || fail "focus"
editor=$(editor_after_ok) || exit 1
expect_ini 1
# Nothing connects the virtual port this time (run 1 left it unwired), so
# bytes can only come through the numbered device.
jack_connected Velko:Velko recv:input && fail "the virtual port is connected in run 2"
wait_for 5 numbered_device_open || fail "the saved entry 1 did not open recv:input"
edit_fcutoff "$editor"
expect_exact_new "run 2, Fcutoff Left via the saved numbered device" "${FCUTOFF_LEFT[@]}"

# ---- patches: Save, the panel reset, Open, undo -------------------------------

# One more step of Fcutoff, then Ctrl+Z sends its previous value again.
# Steps of one bar within a second merge: wait longer than that.
sleep 1.2
mark_receiver
key_to "$editor" Left || fail "focus"
expect_exact_new "Fcutoff Left again" "$(dataset 02 00 10 51 7d)" "$(dataset 02 00 12 51 7d)"
mark_receiver
key_to "$editor" ctrl+z || fail "focus"
expect_exact_new "Ctrl+Z after the second Fcutoff step" "${FCUTOFF_LEFT[@]}"

PATCH="$WORK/patches/cutoff.syx"
mkdir -p "$WORK/patches"
key_to "$editor" ctrl+s || fail "focus"
file_dialog "Save Patch" "$PATCH"
wait_for 5 test -s "$PATCH" || fail "Save Patch wrote no $PATCH"
syx_messages "$PATCH" >"$WORK/saved.txt"
(($(wc -l <"$WORK/saved.txt") == 51)) || { cat "$WORK/saved.txt" >&2; fail "the saved patch holds $(wc -l <"$WORK/saved.txt") messages, not 51"; }
for m in "${FCUTOFF_LEFT[@]}"; do
  grep -qx "$m" "$WORK/saved.txt" || fail "the saved patch lacks the edited Fcutoff message $m"
done
log "Save Patch wrote 51 messages with the edited Fcutoff"

# The panel reset sends nothing; Open sends exactly the file's messages.
mark_receiver
key_to "$editor" F12 || fail "focus"
sleep 0.5
(($(received_count) == RECV_MARK)) || fail "the panel reset sent messages"
key_to "$editor" ctrl+o || fail "focus"
file_dialog "Open Patch" "$PATCH"
# Paced 20 ms apart: 51 messages take about a second.
wait_for 8 new_count_at_least 51 || true
mapfile -t SAVED <"$WORK/saved.txt"
expect_exact_new "Open Patch of the saved file" "${SAVED[@]}"

# Closing by the window manager asks too; Cancel keeps the program.
mark_receiver
key_to "$editor" alt+F4 || fail "focus"
question=$(await_window "Velko Quiting\\?" 5) || fail "no exit question after Alt+F4"
key_to "$question" Escape || fail "focus"
wait_for 5 no_visible_window "Velko Quiting\\?" || fail "the exit question stays after Cancel"
sleep 0.5
velko_alive || fail "Cancel ended the program"
has_visible_window "Velko" || fail "the editor went away after Cancel"
key_to "$editor" alt+F4 || fail "focus"
question=$(await_window "Velko Quiting\\?" 5) || fail "no exit question after the second Alt+F4"
key_to "$question" Return || fail "focus"
wait_for 5 velko_gone || fail "run 2 still running 5 s after OK to the exit question"
wait "$VPID"
rc=$?
((rc == 0)) || fail "run 2 exited with code $rc"
(($(received_count) == RECV_MARK)) || fail "messages arrived while closing"
log "run 2 exited with code 0"
[[ -e $XDG_DATA_HOME/velko ]] && fail "the program fell back to the per-user folder $XDG_DATA_HOME/velko"
sanitizer_report >&2 && fail "the program's output holds a sanitizer report"

log "PASS"
