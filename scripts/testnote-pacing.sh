#!/usr/bin/env bash
# Measures when the test note leaves after an edit, in the real program at a
# JACK receiver (jack_midi_dump -a: frame times), on a private `jackd -d
# dummy` at 48 kHz and 256 frames under Xvfb, with Play After Each Edit on,
# the default gap of 20 ms and a note 50 ms long. EDIT_RUNS times a step of
# Fcutoff (its two data sets, then the note) and PANEL_RUNS times Send Panel
# (51 data sets, then the note), each from an idle queue. The note-on is due
# the last data set's arrival plus that one's wire time (10 bits a byte at
# 31 250 baud) plus the gap; its error is its arrival less that time, the
# frames converted at the nominal rate. The note-off's error is its arrival
# less the note-on's plus the length. Prints, for each: the runs measured
# and the earliest, median and worst error in ms, and how many were more
# than 1 ms off either way. Bursts during which the server logged a late
# wake-up (jackd's "XRun": its frame clock starts again from there) are
# counted apart and left out.
#
#   scripts/testnote-pacing.sh [BUILD_DIR]     (default: build)
#
# Environment: EDIT_RUNS (default 20), PANEL_RUNS (default 4),
# VELKO_PACING_KEEP (keep the scratch folder with the receiver's log).
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
EDIT_RUNS=${EDIT_RUNS:-20}
PANEL_RUNS=${PANEL_RUNS:-4}
RATE=48000
GAP_MS=20
LENGTH_MS=50

WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-notepacing.XXXXXX")
# shellcheck source-path=SCRIPTDIR source=../tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"
# shellcheck disable=SC2034 # read by finish in lib.sh
KEEP_VAR=VELKO_PACING_KEEP
failure_report() {
  show_log velko "$WORK/velko.log"
  show_log jackd "$WORK/jackd.log"
}
trap finish EXIT
trap 'exit 130' INT TERM

require_tools Xvfb openbox xdotool xprop xwininfo jackd jack_lsp jack_connect jack_midi_dump stdbuf setsid
[[ -x $BUILD/velko ]] || { echo "testnote-pacing: no $BUILD/velko; build it first" >&2; exit 1; }

APPDIR="$WORK/app"
mkdir -p "$APPDIR"
export XDG_DATA_HOME="$WORK/userdata"
cp "$BUILD/velko" "$BUILD/patchinit.txt" "$APPDIR/"

start_display || exit 1
mkdir -p "$XDG_CONFIG_HOME/velko"
printf '[output]\ngapMs=%d\n\n[testNote]\nafterEachEdit=1\nlengthMs=%d\n' "$GAP_MS" "$LENGTH_MS" \
  >"$XDG_CONFIG_HOME/velko/velko.conf"
start_jack_and_receiver -r -d dummy -r "$RATE" -p 256
start_timed_receiver
export VELKO_MIDI_API=jack

(cd "$APPDIR" && exec setsid ./velko) >"$WORK/velko.log" 2>&1 &
STARTED_PGIDS+=("$!")
pass_startup
wait_for 5 has_port Velko:Velko || fail "no virtual port"
jack_connect Velko:Velko timed:input || fail "jack_connect"

late_wakeups() { grep -c XRun "$WORK/jackd.log"; }

# "what run late frames bytes..." per message, into runs.txt.
: >"$WORK/runs.txt"
RUNS=0
run() {
  local what=$1 n=$2 late
  shift 2
  late=$(late_wakeups)
  mark_timed
  "$@"
  wait_for 20 new_timed_at_least "$n" || fail "$what: $(new_timed | wc -l) of $n messages"
  sleep 0.3
  (($(new_timed | wc -l) == n)) || fail "$what: $(new_timed | wc -l) messages, not $n"
  RUNS=$((RUNS + 1))
  late=$(($(late_wakeups) - late))
  new_timed | awk -v w="$what" -v r="$RUNS" -v late="$late" '{ print w, r, late, $0 }' >>"$WORK/runs.txt"
}

focus_fcutoff "$editor"
step=Left
for _ in $(seq "$EDIT_RUNS"); do
  run Fcutoff_step 4 key_to "$editor" "$step"
  [[ $step == Left ]] && step=Right || step=Left
done
for _ in $(seq "$PANEL_RUNS"); do run Send_Panel 53 key_to "$editor" F5; done

# "what error_on error_off late" per run.
awk -v rate="$RATE" -v gap="$GAP_MS" -v len="$LENGTH_MS" '
  function flush() { if (run != "") printf "%s %.4f %.4f %d\n", what, on - due, off - on - len, late }
  $2 != run { flush(); run = $2; what = $1; late = $3 }
  { t = $4 / rate * 1000; nb = NF - 4 }
  $5 == "f0" { due = t + nb * 10 / 31.25 + gap }
  $5 ~ /^9/ { on = t }
  $5 ~ /^8/ { off = t }
  END { flush() }' "$WORK/runs.txt" >"$WORK/errors.txt"

echo "$RUNS runs, $(awk '$4 > 0' "$WORK/errors.txt" | wc -l) with a late wake-up of the server left out"
printf '%-13s %-9s %5s %9s %9s %9s %6s\n' command message n earliest median worst ">1ms"
for what in Fcutoff_step Send_Panel; do
  for col in 2 3; do
    awk -v w="$what" -v c="$col" '$1 == w && $4 == 0 { print $c }' "$WORK/errors.txt" | sort -g |
      awk -v w="$what" -v m="$([[ $col == 2 ]] && echo note-on || echo note-off)" '
        { v[NR] = $1; if ($1 > 1 || $1 < -1) far++ }
        END {
          if (NR == 0) { printf "%-13s %-9s %5d\n", w, m, 0; exit }
          med = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%-13s %-9s %5d %9.3f %9.3f %9.3f %6d\n", w, m, NR, v[1], med, v[NR], far
        }'
  done
done
