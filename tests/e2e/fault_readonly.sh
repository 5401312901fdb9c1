#!/usr/bin/env bash
# The real program with a read-only program directory, under Xvfb and
# openbox: it starts, the setup dialog's OK warns on stderr that velko.ini
# cannot be saved, the editor comes up, and the old velko.ini is untouched.
# As root, permissions stop nothing, so the program runs as user nobody.
# The per-user data folder an installed copy falls back to is read-only too,
# so the result does not depend on which folder the program picks.
# Initialize > Part must read the patchinit.txt beside the program, not the
# (broken) one in the per-user folder: reading needs no write permission.
# Usage: fault_readonly.sh path/to/velko path/to/patchinit.txt
set -uo pipefail

VELKO_BIN=${1:?usage: fault_readonly.sh velko patchinit.txt}
PATCHINIT=${2:?usage: fault_readonly.sh velko patchinit.txt}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-fault-ro.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"

require_tools Xvfb openbox xdotool xprop xwininfo setsid setpriv cmp

failure_report() {
  echo "---- velko stderr ----" >&2
  tail -n 40 "$WORK/velko.log" >&2 2>/dev/null
}
# shellcheck disable=SC2034 # read by finish in lib.sh
KEEP_VAR=VELKO_FAULT_KEEP
trap finish EXIT
trap 'exit 130' INT TERM

RUNAS=()
if [[ $(id -u) -eq 0 ]]; then
  RUNAS=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

chmod 755 "$WORK"
APPDIR="$WORK/app"
DATADIR="$WORK/data"
mkdir -p "$APPDIR" "$DATADIR/velko" "$WORK/home"
cp "$VELKO_BIN" "$APPDIR/velko"
cp "$PATCHINIT" "$APPDIR/patchinit.txt"
# Broken, so that reading this one instead would show an error box.
echo "not a patch" >"$DATADIR/velko/patchinit.txt"
# Entry 1 saved; the test chooses entry 0, so a rewrite would show.
printf '[Velko Setup]\r\nOutput = 1 \r\n' >"$WORK/ini.old"
cp "$WORK/ini.old" "$APPDIR/velko.ini"
cp "$WORK/ini.old" "$DATADIR/velko/velko.ini"
chmod 555 "$APPDIR/velko"
# velko.ini itself stays writable for the program's user: only the folder
# is read-only, so a save that rewrote the file in place would succeed.
chmod 644 "$APPDIR/velko.ini" "$DATADIR/velko/velko.ini"
chmod 444 "$APPDIR/patchinit.txt" "$DATADIR/velko/patchinit.txt"
if ((${#RUNAS[@]})); then
  chown nobody "$WORK/home" "$APPDIR/velko.ini" "$DATADIR/velko/velko.ini"
fi
chmod 555 "$APPDIR" "$DATADIR/velko" "$DATADIR"

# Anything written from here on shows as newer than this.
touch "$WORK/marker"

# The user the program runs as must really be unable to write there.
for d in "$APPDIR" "$DATADIR/velko"; do
  if "${RUNAS[@]}" touch "$d/probe" 2>/dev/null; then
    fail "$d is writable for the test user; the test proves nothing"
  fi
done

start_display || fail "no X display"
if ((${#RUNAS[@]})); then
  chown nobody "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
fi

log "starting velko from read-only $APPDIR${RUNAS:+ as nobody}"
spawn env HOME="$WORK/home" XDG_DATA_HOME="$DATADIR" VELKO_MIDI_API=none \
  "${RUNAS[@]}" "$APPDIR/velko" >"$WORK/velko.log" 2>&1
VELKO_PID=$!

dialog=$(await_window "Velko Setup" 20) || fail "no setup dialog"
kill -0 "$VELKO_PID" 2>/dev/null || fail "velko ended"
key_to "$dialog" alt+o Up || fail "focus"
key_to "$dialog" alt+k || fail "focus"
wait_for 5 no_visible_window "Velko Setup" || fail "the setup dialog stays after OK"
await_window "Velko" 5 >/dev/null || fail "no editor window after OK"
sleep 0.5
kill -0 "$VELKO_PID" 2>/dev/null || fail "velko ended after OK"

# Initialize > Part: the question, then nothing more. An error box (the
# same title) would mean the broken per-user copy was read.
editor=$(visible_window "Velko")
key_to "$editor" ctrl+F12 || fail "focus"
question=$(await_window "Velko Initialization" 5) || fail "no question box after Ctrl+F12"
key_to "$question" Return || fail "focus"
window_gone() { ! xwininfo -id "$1" >/dev/null 2>&1 || is_unmapped "$1"; }
wait_for 5 window_gone "$question" || fail "the question stays after OK"
wait_for 2 has_visible_window "Velko Initialization" &&
  fail "Initialize > Part showed an error: it did not read the patchinit.txt beside the program"
kill -0 "$VELKO_PID" 2>/dev/null || fail "velko ended after Initialize > Part"
log "Initialize > Part read the patchinit.txt beside the program"

grep -q 'cannot save the output device to .*velko.ini' "$WORK/velko.log" ||
  fail "OK did not warn that velko.ini cannot be saved"
cmp "$WORK/ini.old" "$APPDIR/velko.ini" || fail "velko.ini beside the program changed"
cmp "$WORK/ini.old" "$DATADIR/velko/velko.ini" || fail "velko.ini in the data folder changed"
left=$(find "$APPDIR" "$DATADIR" -newer "$WORK/marker" ! -type d | head -n 3)
[[ -z $left ]] || fail "files appeared: $left"
log "OK warned: $(grep -m1 'cannot save the output device' "$WORK/velko.log")"
log "velko.ini untouched; the editor runs"
if [[ -n ${VELKO_FAULT_VERBOSE:-} ]]; then cat "$WORK/velko.log" >&2; fi
