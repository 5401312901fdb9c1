#!/usr/bin/env bash
# Measures how exactly the real program paces its output, at a JACK receiver
# (jack_midi_dump -a: frame times), on a private `jackd -d dummy` at 48 kHz
# and 256 frames under Xvfb. For the gaps 5, 20 and 100 ms (Preferences):
# Initialize > Part (5 messages) INIT_RUNS times and Send Panel (51
# messages) PANEL_RUNS times, each burst from an idle queue. Each message is
# due its predecessor's due time plus that one's wire time (10 bits a byte
# at 31 250 baud) plus the gap, the first of a burst when it arrived; the
# error of a message is its arrival less that time, the frames converted at
# the rate the server actually ran at. Prints, for each gap
# and command: the messages measured, the earliest, median and worst error
# in ms, how many arrived early (more than one frame, 0.02 ms, before their
# time) and how many more than 0.2 ms and 1 ms late.
#
#   scripts/pacing.sh [BUILD_DIR]     (default: build)
#
# Environment: INIT_RUNS (default 8), PANEL_RUNS (default 2),
# VELKO_PACING_KEEP (keep the scratch folder with the receiver's log).
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
INIT_RUNS=${INIT_RUNS:-8}
PANEL_RUNS=${PANEL_RUNS:-2}
RATE=48000

WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-pacing.XXXXXX")
# shellcheck source-path=SCRIPTDIR source=../tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"
# shellcheck disable=SC2034 # read by finish in lib.sh
KEEP_VAR=VELKO_PACING_KEEP
failure_report() {
  echo "---- velko ----" >&2
  tail -n 20 "$WORK/velko.log" >&2 2>/dev/null
  echo "---- jackd ----" >&2
  tail -n 20 "$WORK/jackd.log" >&2 2>/dev/null
}
trap finish EXIT
trap 'exit 130' INT TERM

require_tools Xvfb openbox xdotool xprop xwininfo jackd jack_lsp jack_connect jack_midi_dump stdbuf setsid
[[ -x $BUILD/velko ]] || { echo "pacing: no $BUILD/velko; build it first" >&2; exit 1; }

APPDIR="$WORK/app"
mkdir -p "$APPDIR"
export XDG_DATA_HOME="$WORK/userdata"
cp "$BUILD/velko" "$BUILD/patchinit.txt" "$APPDIR/"

start_display || exit 1
start_jack_and_receiver -r -d dummy -r "$RATE" -p 256
start_timed_receiver
export VELKO_MIDI_API=jack

(cd "$APPDIR" && exec setsid ./velko) >"$WORK/velko.log" 2>&1 &
STARTED_PGIDS+=("$!")
pass_startup
wait_for 5 has_port Velko:Velko || fail "no virtual port"
jack_connect Velko:Velko timed:input || fail "jack_connect"

# The dummy server's frames do not keep the steady clock's time exactly (it
# sleeps between cycles, and the sleeps come late by a few microseconds), so
# the frames are converted at the rate the server ran at over the whole run:
# "frame_time usecs" from jack_showtime at the start and at the end. It
# prints until stopped and does not end on SIGTERM.
server_clock() {
  timeout -s KILL 2 jack_showtime 2>/dev/null | sed -En '2{s/.*frame_time = ([0-9]+) usecs = ([0-9]+).*/\1 \2/p;q}'
}

# "gap command burst frames length" per message, into bursts.txt.
: >"$WORK/bursts.txt"
BURSTS=0
burst() {
  local gap=$1 what=$2 n=$3
  shift 3
  mark_timed
  "$@"
  wait_for 20 new_timed_at_least "$n" || fail "$what at gap $gap: $(new_timed | wc -l) of $n messages"
  # Idle again before the next burst, which must start its own schedule.
  sleep "$(awk -v g="$gap" 'BEGIN { print 0.3 + g / 1000 }')"
  (($(new_timed | wc -l) == n)) || fail "$what at gap $gap: $(new_timed | wc -l) messages, not $n"
  BURSTS=$((BURSTS + 1))
  new_timed | awk -v gap="$gap" -v what="$what" -v b="$BURSTS" '{ print gap, what, b, $1, NF - 1 }' >>"$WORK/bursts.txt"
}

send_panel() { key_to "$editor" F5 || fail "focus"; }

CLOCK_START=$(server_clock)
for gap in 5 20 100; do
  # One key a digit.
  # shellcheck disable=SC2046
  set_gap $(sed 's/./& /g' <<<"$gap")
  for _ in $(seq "$INIT_RUNS"); do burst "$gap" "Initialize>Part" 5 init_part; done
  for _ in $(seq "$PANEL_RUNS"); do burst "$gap" "Send_Panel" 51 send_panel; done
done

CLOCK_END=$(server_clock)
rate=$(awk -v a="$CLOCK_START" -v b="$CLOCK_END" 'BEGIN { split(a, x); split(b, y); printf "%.2f", (y[1] - x[1]) / (y[2] - x[2]) * 1e6 }')
echo "the server ran at $rate frames a second (nominal $RATE)"
# "gap command error" per message after the first of a burst.
awk -v rate="$rate" '
  { t = $4 / rate * 1000 }
  $3 != b { b = $3; due = t; plen = $5; next }
  { due += plen * 10 / 31.25 + $1; printf "%d %s %.4f\n", $1, $2, t - due; plen = $5 }' "$WORK/bursts.txt" >"$WORK/errors.txt"
printf '%-5s %-16s %5s %9s %9s %9s %6s %8s %7s\n' gap command n earliest median worst early ">0.2ms" ">1ms"
for gap in 5 20 100; do
  for what in "Initialize>Part" "Send_Panel"; do
    awk -v g="$gap" -v w="$what" '$1 == g && $2 == w { print $3 }' "$WORK/errors.txt" | sort -g |
      awk -v g="$gap" -v w="$what" -v frame="$(awk -v r="$RATE" 'BEGIN { print 1000 / r }')" '
        { v[NR] = $1; if ($1 < -frame) early++; if ($1 > 0.2) over++; if ($1 > 1) far++ }
        END {
          med = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%-5s %-16s %5d %9.3f %9.3f %9.3f %6d %8d %7d\n", g, w, NR, v[1], med, v[NR], early, over, far
        }'
  done
done
