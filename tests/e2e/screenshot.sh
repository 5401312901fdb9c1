#!/usr/bin/env bash
# Takes a PNG of the editor window as a user first sees it (after the splash,
# the setup dialog's OK and a click on the About window), under Xvfb + openbox.
# Needs ImageMagick's import; a developer tool, not a test dependency.
# With a third argument, a key such as alt+f, the menu it opens is shown too.
# Usage: screenshot.sh path/to/velko out.png [menu-key]
set -uo pipefail

VELKO_BIN=${1:?usage: screenshot.sh velko out.png}
OUT=${2:?usage: screenshot.sh velko out.png}
MENU_KEY=${3:-}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-shot.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"
require_tools Xvfb openbox xdotool xprop xwininfo import setsid
trap 'stop_all; rm -rf "$WORK"' EXIT

die() { echo "screenshot: $*" >&2; exit 1; }

cp "$VELKO_BIN" "$WORK/velko"
start_display || exit 1

# The window looks the same whatever the output; no MIDI system needed.
(cd "$WORK" && VELKO_MIDI_API=none exec setsid ./velko) >"$WORK/velko.log" 2>&1 &
STARTED_PGIDS+=("$!")

dialog=$(await_window "Velko Setup" 20) || die "no setup dialog"
key_to "$dialog" alt+k || die "the setup dialog did not take the focus"
editor=$(await_window "Velko" 5) || die "no editor"
about=$(await_window "About Velko" 5) || die "no About window over the editor"
click_in_window "$about" 50 80
wait_for 3 is_unmapped "$about" || die "the About window did not hide"
# Let the editor repaint the part the About window covered.
sleep 1
if [[ -n $MENU_KEY ]]; then
  key_to "$editor" "$MENU_KEY" || die "the editor did not take the focus"
  sleep 1
  # The open menu is a window of its own over the editor: take the screen
  # where the editor is.
  eval "$(xdotool getwindowgeometry --shell "$editor" | grep -E '^(X|Y|WIDTH|HEIGHT)=[0-9]+$')"
  # xdotool's position lies a title bar's height (24 px here) below the
  # window's top; its height is the window's own.
  T=$((Y > 24 ? 24 : Y))
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+$((Y - T))" "$OUT" || die "import failed"
else
  import -window "$editor" -frame "$OUT" || die "import failed"
fi
echo "wrote $OUT"
