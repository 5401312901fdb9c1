#!/usr/bin/env bash
# The real program with no display to show on: one line on stderr, exit
# code 1, and no core file (Qt on its own aborts with a core dump).
# Usage: fault_nodisplay.sh path/to/velko
set -uo pipefail

VELKO_BIN=$(realpath "${1:?usage: fault_nodisplay.sh velko}")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-nodisplay.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

failures=0
n=0
# what | environment
cases=(
  "no DISPLAY|"
  "a display nobody serves|DISPLAY=:9873 QT_QPA_PLATFORM=xcb"
  "an empty DISPLAY|DISPLAY="
)
for c in "${cases[@]}"; do
  what=${c%%|*}
  read -r -a vars <<<"${c#*|}"
  dir="$WORK/run$((++n))"
  mkdir "$dir"
  # A core file, should one be written, lands in the working folder.
  (cd "$dir" && ulimit -c unlimited 2>/dev/null
   exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$dir" XDG_RUNTIME_DIR="$dir" \
     VELKO_MIDI_API=none "${vars[@]}" timeout 20 "$VELKO_BIN" </dev/null >"$dir/out" 2>"$dir/err")
  rc=$?
  lines=$(wc -l <"$dir/err")
  cores=$(find "$dir" -maxdepth 1 -name 'core*' | wc -l)
  if ((rc != 1 || lines != 1 || cores != 0)) || ! grep -q 'set DISPLAY.*, or run under a desktop session$' "$dir/err"; then
    echo "FAIL ($what): exit code $rc, $lines lines on stderr, $cores core files" >&2
    sed 's/^/  stderr: /' "$dir/err" >&2
    failures=$((failures + 1))
  else
    echo "ok ($what): exit code 1, stderr: $(cat "$dir/err")" >&2
  fi
done
((failures == 0))
