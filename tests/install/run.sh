#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks and validates the
# installed files, builds the Debian package with CPack and requires lintian
# to find nothing wrong with it (no error, no warning) and the package to
# hold what the install holds, makes the prefix read-only and starts the
# installed program once under a private X server. Its velko.ini must land in
# the per-user data folder, with a copy of the patch template beside it, and
# nothing may be written into the prefix. As root (where permissions stop
# nothing) the program runs as nobody.
# Usage: run.sh <build dir> [cmake] [cpack]
set -uo pipefail

BUILD=${1:?usage: run.sh <build dir> [cmake] [cpack]}
CMAKE=${2:-cmake}
CPACK=${3:-cpack}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-install.XXXXXX")
# shellcheck source-path=SCRIPTDIR source=../e2e/lib.sh
source "$HERE/../e2e/lib.sh"
log() { printf '[install %6.2fs] %s\n' "$(elapsed_since "$SCRIPT_T0")" "$*" >&2; }

failure_report() {
  echo "---- cmake --install ----" >&2
  tail -n 20 "$WORK/install.log" >&2 2>/dev/null
  echo "---- cpack ----" >&2
  tail -n 20 "$WORK/cpack.log" >&2 2>/dev/null
  echo "---- velko output ----" >&2
  tail -n 40 "$WORK/velko.log" >&2 2>/dev/null
}
# shellcheck disable=SC2034 # read by finish in lib.sh
KEEP_VAR=VELKO_INSTALL_KEEP
trap finish EXIT
trap 'exit 130' INT TERM

require_tools Xvfb openbox xdotool xprop xwininfo desktop-file-validate appstreamcli setsid cmp \
  lintian dpkg-deb gzip man update-mime-database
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
  share/icons/hicolor/128x128/apps/velko.png share/icons/hicolor/scalable/apps/velko.svg \
  share/mime/packages/velko.xml \
  share/man/man1/velko.1.gz share/doc/velko/copyright share/doc/velko/changelog.gz; do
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
for f in share/man/man1/velko.1.gz share/doc/velko/changelog.gz; do
  gzip -t "$PREFIX/$f" || fail "$f is not a good gzip file"
done
# The manual page must render without a complaint from man or groff.
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$PREFIX/share/man/man1/velko.1.gz" 2>&1 >/dev/null)
[[ -z $man_warnings ]] || fail "the manual page renders with warnings: $man_warnings"
# The desktop file opens the type that the MIME package gives .syx files,
# and the shared MIME database compiles it (on a copy: the prefix must hold
# only what the package holds) with its glob and its name for file dialogs.
mime_type=$(sed -n 's/^MimeType=\([^;]*\);$/\1/p' "$SHARE/applications/velko.desktop")
[[ -n $mime_type ]] || fail "the desktop file names no MIME type"
grep -q '^Exec=velko %f$' "$SHARE/applications/velko.desktop" || fail "the desktop file's Exec takes no file"
grep -q "<mime-type type=\"$mime_type\">" "$SHARE/mime/packages/velko.xml" ||
  fail "share/mime/packages/velko.xml does not define $mime_type"
mkdir -p "$WORK/mime/packages"
cp "$SHARE/mime/packages/velko.xml" "$WORK/mime/packages/"
XDG_DATA_DIRS=$WORK XDG_DATA_HOME=$WORK update-mime-database "$WORK/mime" >"$WORK/mime.log" 2>&1 || { cat "$WORK/mime.log" >&2; fail "update-mime-database"; }
[[ ! -s $WORK/mime.log ]] || { cat "$WORK/mime.log" >&2; fail "update-mime-database complains"; }
grep -qx "50:$mime_type:\*\.syx" "$WORK/mime/globs2" || fail "the MIME database gives *.syx no $mime_type"
grep -q '<comment>MIDI system exclusive</comment>' "$WORK/mime/$mime_type.xml" ||
  fail "the MIME database does not call $mime_type \"MIDI system exclusive\""
log "installed files present; desktop file, metainfo, manual page and MIME type validate"

# ---- the Debian package ------------------------------------------------------

# CPack stages and writes everything below the scratch folder, not the build.
"$CPACK" --config "$BUILD/CPackConfig.cmake" -G DEB -B "$WORK/deb" >"$WORK/cpack.log" 2>&1 || fail "cpack failed"
debs=("$WORK"/deb/*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f ${debs[0]} ]]; then
  fail "cpack made no single .deb: ${debs[*]}"
fi
DEB=${debs[0]}
log "built $(basename "$DEB")"

# No local lintian configuration may hide a tag. Informational tags are
# shown but do not fail.
lintian --no-cfg --display-info --tag-display-limit 0 --fail-on error,warning "$DEB" >"$WORK/lintian.log" 2>&1
lintian_rc=$?
if grep -Eq '^[EW]: ' "$WORK/lintian.log" || ((lintian_rc != 0)); then
  fail "lintian (exit $lintian_rc) on $(basename "$DEB"):"$'\n'"$(grep -Ev '^(I|P|N): ' "$WORK/lintian.log")"
fi
grep -E '^[A-Z]: ' "$WORK/lintian.log" >&2
log "lintian: no errors and no warnings"
# A build with Debian's hardening flags (every build but the sanitized ones)
# leaves lintian nothing to say about hardening.
if [[ ${VELKO_EXPECT_HARDENED:-0} == 1 ]]; then
  hardening=$(grep -E '^[A-Z]: [^ ]+: hardening-' "$WORK/lintian.log")
  [[ -z $hardening ]] || fail "lintian finds hardening missing:"$'\n'"$hardening"
  log "lintian: no hardening tags"
fi

# The package holds exactly the files that the install does.
dpkg-deb --fsys-tarfile "$DEB" | tar -t | grep -v '/$' | sed 's|^\./usr/||' | sort >"$WORK/deb.files"
(cd "$PREFIX" && find . ! -type d -printf '%P\n' | sort) >"$WORK/install.files"
diff -u "$WORK/install.files" "$WORK/deb.files" >&2 || fail "the package and the install hold different files"
log "the package holds the installed files"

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
