#!/usr/bin/env bash
# The real program with no display to show on, or asked for a platform
# plugin that does not exist: one line on stderr that names the cause, exit
# code 1, and no core file (Qt on its own aborts with a core dump).
# Usage: fault_nodisplay.sh path/to/velko
set -uo pipefail

VELKO_BIN=$(realpath "${1:?usage: fault_nodisplay.sh velko}")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-nodisplay.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

failures=0
n=0
NODISPLAY='set DISPLAY.*, or run under a desktop session$'
NOPLUGIN='no Qt platform plugin "nosuch" .*; the ones installed are: .*offscreen'
# what | environment | arguments | the line on stderr
cases=(
  "no DISPLAY|||$NODISPLAY"
  "a display nobody serves|DISPLAY=:9873 QT_QPA_PLATFORM=xcb||$NODISPLAY"
  "an empty DISPLAY|DISPLAY=||$NODISPLAY"
  "an unknown platform|QT_QPA_PLATFORM=nosuch||$NOPLUGIN"
  "an unknown platform, a display set|DISPLAY=:9873 QT_QPA_PLATFORM=nosuch||$NOPLUGIN"
  "an unknown -platform|DISPLAY=:9873|-platform nosuch:arg=1|$NOPLUGIN"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what env args pattern <<<"$c"
  read -r -a vars <<<"$env"
  read -r -a argv <<<"$args"
  dir="$WORK/run$((++n))"
  mkdir "$dir"
  # A core file, should one be written, lands in the working folder.
  (cd "$dir" && ulimit -c unlimited 2>/dev/null
   exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$dir" XDG_RUNTIME_DIR="$dir" \
     VELKO_MIDI_API=none "${vars[@]}" timeout 20 "$VELKO_BIN" "${argv[@]}" </dev/null >"$dir/out" 2>"$dir/err")
  rc=$?
  lines=$(wc -l <"$dir/err")
  cores=$(find "$dir" -maxdepth 1 -name 'core*' | wc -l)
  if ((rc != 1 || lines != 1 || cores != 0)) || ! grep -q "$pattern" "$dir/err"; then
    echo "FAIL ($what): exit code $rc, $lines lines on stderr, $cores core files" >&2
    sed 's/^/  stderr: /' "$dir/err" >&2
    failures=$((failures + 1))
  else
    echo "ok ($what): exit code 1, stderr: $(cat "$dir/err")" >&2
  fi
done
((failures == 0))
