#!/usr/bin/env bash
# A patch file named on the command line, in the real program on a private
# JACK server under Xvfb + openbox. Run 1: velko "patches/away sound<E4H>.syx",
# a name relative to the folder it starts in, with a byte that is not UTF-8:
# nothing is sent before the
# setup dialog's OK, then exactly the file's messages, and Send Panel sends
# them again, so the panel holds the file. Run
# 2: a file that is not there gets Open Patch's error box over the editor,
# and the program goes on.
# Usage: openfile.sh velko patchinit.txt awaypatch
set -uo pipefail

VELKO_BIN=${1:?usage: openfile.sh velko patchinit.txt awaypatch}
PATCHINIT=${2:?usage: openfile.sh velko patchinit.txt awaypatch}
AWAYPATCH=${3:?usage: openfile.sh velko patchinit.txt awaypatch}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-openfile.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"

require_tools Xvfb openbox xdotool xprop xwininfo jackd jack_lsp jack_connect jack_midi_dump stdbuf setsid xxd

failure_report() {
  echo "---- velko ----" >&2
  tail -n 40 "$WORK"/velko-run*.log >&2 2>/dev/null
  show_log receiver "$WORK/recv.log"
  show_log jackd "$WORK/jackd.log"
}
trap finish EXIT
trap 'exit 130' INT TERM

APPDIR="$WORK/app"
start_portable_on_jack
mkdir -p "$APPDIR/patches"
PATCH_NAME=$'patches/away sound\xe4.syx'
"$AWAYPATCH" 0 | xxd -r -p >"$APPDIR/$PATCH_NAME" || fail "awaypatch"
mapfile -t FILE_MESSAGES < <(syx_messages "$APPDIR/$PATCH_NAME")
((${#FILE_MESSAGES[@]} == 51)) || fail "the patch file holds ${#FILE_MESSAGES[@]} messages, not 51"

# ---- run 1: the file's sound is on the panel -----------------------------------

VELKO_ARGS=("$PATCH_NAME")
start_portable_copy "$WORK/velko-run1.log"
log "started: velko \"${VELKO_ARGS[0]}\""
# The virtual port is there while the setup dialog asks; connected now, the
# receiver hears what the start sends.
dialog=$(await_window "Velko Setup" 20) || fail "no setup dialog"
wait_for 5 has_port Velko:Velko || fail "no port Velko:Velko while the setup dialog shows"
jack_connect Velko:Velko recv:input || fail "jack_connect Velko:Velko recv:input"
mark_receiver
((RECV_MARK == 0)) || fail "$RECV_MARK messages before the setup dialog's OK"
key_to "$dialog" alt+k || fail "the setup dialog did not take the focus"
editor=$(await_window "Velko" 5) || fail "no editor window after OK"
expect_exact_new "the file on the command line, once the editor is shown" "${FILE_MESSAGES[@]}"
no_visible_window "Open Patch" || fail "an Open Patch error box for a good file"
about=$(await_window "About Velko" 5) || fail "no About window over the editor"
click_in_window "$about" 50 80
wait_for 3 is_unmapped "$about" || fail "the About window did not hide"
# Send Panel: the panel holds the file.
mark_receiver
key_to "$editor" F5 || fail "focus"
expect_exact_new "Send Panel after the file on the command line" "${FILE_MESSAGES[@]}"
stop_group "$VPID" 10
wait_for 10 velko_gone || fail "the first run did not end"

# ---- run 2: a file that is not there -------------------------------------------

VELKO_ARGS=("$WORK/no such patch.syx")
start_portable_copy "$WORK/velko-run2.log"
log "started: velko \"${VELKO_ARGS[0]}\""
dialog=$(await_window "Velko Setup" 20) || fail "no setup dialog"
key_to "$dialog" alt+k || fail "the setup dialog did not take the focus"
editor=$(await_window "Velko" 5) || fail "no editor window after OK"
box=$(await_window "Open Patch" 5) || fail "no Open Patch error box for a file that is not there"
log "Open Patch's error box over the editor"
key_to "$box" Return || fail "the error box did not take the focus"
wait_for 5 no_visible_window "Open Patch" || fail "the error box stays after Return"
velko_alive || fail "the program ended after the error box"
has_visible_window "Velko" || fail "the editor went away with the error box"
log "PASS"
