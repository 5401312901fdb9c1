#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks and validates the
# installed files, makes the prefix read-only and starts the installed
# program once under a private X server. Its velko.ini must land in the
# per-user data folder, with a copy of the patch template beside it, and
# nothing may be written into the prefix. As root (where permissions stop
# nothing) the program runs as nobody.
# Usage: run.sh <build dir> [cmake]
set -uo pipefail

BUILD=${1:?usage: run.sh <build dir> [cmake]}
CMAKE=${2:-cmake}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-install.XXXXXX")
# shellcheck source-path=SCRIPTDIR source=../e2e/lib.sh
source "$HERE/../e2e/lib.sh"
log() { printf '[install %6.2fs] %s\n' "$(elapsed_since "$SCRIPT_T0")" "$*" >&2; }

FAILED=0
finish() {
  local rc=$?
  stop_all
  if ((rc != 0 || FAILED)); then
    echo "---- cmake --install ----" >&2
    tail -n 20 "$WORK/install.log" 2>/dev/null >&2
    echo "---- velko output ----" >&2
    tail -n 40 "$WORK/velko.log" 2>/dev/null >&2
  fi
  chmod -R u+w "$WORK" 2>/dev/null
  if [[ -n ${VELKO_INSTALL_KEEP:-} ]]; then
    echo "install: kept $WORK" >&2
  else
    rm -rf "$WORK"
  fi
}
trap finish EXIT
trap 'exit 130' INT TERM

fail() {
  FAILED=1
  echo "FAIL: $*" >&2
  exit 1
}

require_tools Xvfb openbox xdotool xprop xwininfo desktop-file-validate appstreamcli setsid cmp
AS=()
if ((EUID == 0)); then
  require_tools setpriv
  id nobody >/dev/null 2>&1 || fail "no user nobody to run the program as"
  AS=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
fi

# ---- install and check the files ---------------------------------------------

PREFIX=$WORK/prefix
"$CMAKE" --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log" 2>&1 || fail "cmake --install failed"
log "installed into $PREFIX"

SHARE=$PREFIX/share
for f in bin/velko share/velko/patchinit.txt share/applications/velko.desktop share/metainfo/velko.metainfo.xml \
  share/icons/hicolor/32x32/apps/velko.png share/icons/hicolor/48x48/apps/velko.png \
  share/icons/hicolor/128x128/apps/velko.png share/icons/hicolor/scalable/apps/velko.svg; do
  [[ -f $PREFIX/$f && -s $PREFIX/$f ]] || fail "not installed: $f"
done
[[ -x $PREFIX/bin/velko ]] || fail "bin/velko is not executable"
# An installed copy keeps nothing beside the executable.
extra=$(find "$PREFIX/bin" -mindepth 1 ! -name velko -printf '%f ')
[[ -z $extra ]] || fail "bin holds more than the program: $extra"

desktop-file-validate "$SHARE/applications/velko.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net \
  "$SHARE/metainfo/velko.metainfo.xml" >"$WORK/appstream.log" 2>&1 ||
  { cat "$WORK/appstream.log" >&2; fail "appstreamcli validate"; }
grep -q '<launchable type="desktop-id">velko.desktop</launchable>' "$SHARE/metainfo/velko.metainfo.xml" ||
  fail "the metainfo does not launch velko.desktop"
log "installed files present; desktop file and metainfo validate"

chmod -R a-w "$PREFIX"

# ---- start the installed program once ------------------------------------------

start_display || exit 1
log "X display $DISPLAY with openbox"

# Everything the program may touch is in a home of its own, owned by the
# user it runs as; the rest of the scratch folder only needs to be passable.
chmod 755 "$WORK"
HOMEDIR=$WORK/home
DATA=$HOMEDIR/data
mkdir -p "$HOMEDIR"
mkdir -m 700 "$HOMEDIR/runtime"
if ((EUID == 0)); then
  chown -R nobody:"$(id -g nobody)" "$HOMEDIR"
  "${AS[@]}" test -x "$PREFIX/bin/velko" -a -w "$HOMEDIR" ||
    fail "nobody cannot reach $PREFIX or $HOMEDIR (is TMPDIR below a private folder?)"
fi

touch "$WORK/before"
(
  # The current folder is the read-only bin folder, so the program must not
  # fall back on it either.
  cd "$PREFIX/bin" &&
    exec setsid "${AS[@]}" env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$HOMEDIR" \
      XDG_DATA_HOME="$DATA" XDG_CONFIG_HOME="$HOMEDIR/config" XDG_CACHE_HOME="$HOMEDIR/cache" \
      XDG_RUNTIME_DIR="$HOMEDIR/runtime" QT_QPA_PLATFORM=xcb VELKO_MIDI_API=none "$PREFIX/bin/velko"
) >"$WORK/velko.log" 2>&1 &
STARTED_PGIDS+=("$!")
VPID=$!
log "started $PREFIX/bin/velko${AS:+ as nobody}"

await_window "About Velko" 15 >/dev/null || fail "no About window at start"
dialog=$(await_window "Velko Setup" 20) || fail "no setup dialog within 20 s of the splash"
key_to "$dialog" Return || fail "the setup dialog did not take the focus"
await_window "Velko" 10 >/dev/null || fail "no editor window after OK"

APPDATA=$DATA/velko
wait_for 5 test -s "$APPDATA/velko.ini" || fail "no velko.ini in the per-user folder $APPDATA"
[[ $(head -n 1 "$APPDATA/velko.ini" | tr -d '\r') == "[Velko Setup]" ]] || fail "velko.ini does not start with [Velko Setup]"
log "velko.ini written to the per-user folder"
cmp -s "$APPDATA/patchinit.txt" "$SHARE/velko/patchinit.txt" || fail "patchinit.txt was not copied to $APPDATA"
[[ ! -L $APPDATA/patchinit.txt ]] || fail "patchinit.txt in $APPDATA is a link"
log "patchinit.txt copied from the installed template"
[[ ! -e $PREFIX/bin/velko.ini ]] || fail "velko.ini was written into the install's bin folder"
written=$(find "$PREFIX" -newer "$WORK/before" -print)
[[ -z $written ]] || fail "the program wrote into the prefix: $written"
kill -0 "$VPID" 2>/dev/null || fail "the program ended by itself"
log "nothing written into the read-only prefix; stopping the program"
