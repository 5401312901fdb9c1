#!/usr/bin/env bash
# The real program's command line. --help and --version answer on stdout
# with exit code 0 and nothing on stderr, with no display at all and with a
# display nobody serves (so none is opened); Qt's own options before them
# are taken. An unknown option or a second file is refused with exit code 2
# and a line that names it, also after Qt's own -platform.
# Usage: commandline.sh path/to/velko VERSION
set -uo pipefail

VELKO_BIN=$(realpath "${1:?usage: commandline.sh velko VERSION}")
VERSION=${2:?usage: commandline.sh velko VERSION}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-commandline.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

USAGE='^Usage: velko \[options\] \[FILE\.syx\]$'
failures=0
n=0
# what | environment | arguments | exit code | stdout's first line (regex) | stderr's first line (regex, or empty)
cases=(
  "--help, no display||--help|0|$USAGE|"
  "-h, no display||-h|0|$USAGE|"
  "--version, no display||--version|0|^velko $VERSION\$|"
  "-v, no display||-v|0|^velko $VERSION\$|"
  "--help, a display nobody serves|DISPLAY=:9873 QT_QPA_PLATFORM=xcb|--help|0|$USAGE|"
  "--version after Qt's options|DISPLAY=:9873|-platform xcb -style fusion --version|0|^velko $VERSION\$|"
  "an unknown option|QT_QPA_PLATFORM=offscreen|--bogus|2||^velko: unknown option --bogus\$"
  "an unknown option after -platform||-platform offscreen --bogus|2||^velko: unknown option --bogus\$"
  "two files|QT_QPA_PLATFORM=offscreen|a.syx b.syx|2||^velko: one patch file at most, not 2\$"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what env args want_rc want_out want_err <<<"$c"
  read -r -a vars <<<"$env"
  read -r -a argv <<<"$args"
  dir="$WORK/run$((++n))"
  mkdir "$dir"
  mkdir -m 700 "$WORK/runtime$n"
  (cd "$dir" && ulimit -c unlimited 2>/dev/null
   exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$dir" XDG_RUNTIME_DIR="$WORK/runtime$n" \
     XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" VELKO_MIDI_API=none "${vars[@]}" \
     timeout 20 "$VELKO_BIN" "${argv[@]}" </dev/null >"$dir/out" 2>"$dir/err")
  rc=$?
  problems=()
  ((rc == want_rc)) || problems+=("exit code $rc, not $want_rc")
  if [[ -n $want_out ]]; then
    head -n 1 "$dir/out" | grep -Eq "$want_out" || problems+=("stdout does not start with /$want_out/")
  else
    [[ ! -s $dir/out ]] || problems+=("something on stdout")
  fi
  if [[ -n $want_err ]]; then
    grep -Eq "$want_err" "$dir/err" || problems+=("no /$want_err/ on stderr")
    grep -q '^Try "velko --help" for more\.$' "$dir/err" || problems+=("no pointer to --help on stderr")
    (($(wc -l <"$dir/err") == 2)) || problems+=("$(wc -l <"$dir/err") lines on stderr, not 2")
  else
    [[ ! -s $dir/err ]] || problems+=("something on stderr")
  fi
  [[ -z $(find "$dir" -maxdepth 1 -name 'core*') ]] || problems+=("a core file")
  # Help and version come before any settings or program files are made.
  if ((want_rc == 0)) && [[ -n $(find "$dir" -mindepth 1 ! -name out ! -name err) ]]; then
    problems+=("files made: $(find "$dir" -mindepth 1 ! -name out ! -name err -printf '%P ')")
  fi
  if ((${#problems[@]})); then
    echo "FAIL ($what): ${problems[*]}" >&2
    sed 's/^/  stdout: /' "$dir/out" | head -n 5 >&2
    sed 's/^/  stderr: /' "$dir/err" >&2
    failures=$((failures + 1))
  else
    echo "ok ($what): exit code $rc, $(head -n 1 "$dir/out")$(head -n 1 "$dir/err")" >&2
  fi
done
# The whole usage, as the manual page describes it.
env -u DISPLAY "$VELKO_BIN" --help >"$WORK/usage" 2>&1
for want in '-h, --help' '-v, --version' 'FILE.syx' '-platform'; do
  grep -qF -- "$want" "$WORK/usage" || { echo "FAIL: the usage does not name $want" >&2; failures=$((failures + 1)); }
done
((failures == 0))
