#!/usr/bin/env bash
# The real program's paced output, timed at a real JACK receiver
# (jack_midi_dump -a: frame times since the receiver started). One run:
#   Initialize > Part at the default gap: the five messages, none before its
#     time by the schedule (its predecessor's time plus that one's wire time,
#     10 bits a byte at 31 250 baud, plus 20 ms); then the same with the gap
#     set to 0 in Preferences
#     (no pacing at all, the old behaviour), which must give the same bytes;
#   a bar stepped a hundred times in about a second: whole messages only, and
#     the final value in both tone blocks soon after the last key;
#   Initialize > Part at a gap of 400 ms and Exit while it drains: the rest
#     still arrives, whole, while the editor stays on screen.
# Prints how late the messages arrive. Usage: pacing.sh path/to/velko path/to/patchinit.txt
set -uo pipefail

VELKO_BIN=${1:?usage: pacing.sh velko patchinit.txt}
PATCHINIT=${2:?usage: pacing.sh velko patchinit.txt}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-pacing.XXXXXX")
# shellcheck source=lib.sh
source "$HERE/lib.sh"

require_tools Xvfb openbox xdotool xprop xwininfo jackd jack_lsp jack_connect jack_midi_dump stdbuf setsid

RATE=48000
failure_report() {
  echo "---- velko output ----" >&2
  tail -n 40 "$WORK/velko.log" >&2 2>/dev/null
  show_log "timed receiver" "$WORK/timed.log"
  show_log jackd "$WORK/jackd.log"
}
trap finish EXIT
trap 'exit 130' INT TERM

await_new() {
  local n=$1 what=$2
  wait_for "${3:-8}" new_timed_at_least "$n" || { new_timed | cut -c1-100 >&2; fail "$what: $(new_timed | wc -l) of $n messages arrived"; }
}

# Each message is due its predecessor's due time plus the predecessor's wire
# time plus the gap, the first when it arrived. Checks that none arrives
# before its time (by more than EARLY_MS, the rounding of the receiver's
# frame times and the send's own jitter) and prints "earliest median worst"
# of how late they are, in ms.
EARLY_MS=${EARLY_MS:-1.0}
check_schedule() {
  local gap=$1
  awk -v rate="$RATE" -v gap="$gap" -v early="$EARLY_MS" '
    { t[NR] = $1 / rate * 1000; len[NR] = NF - 1 }
    END {
      due = t[1]
      n = 0
      for (i = 2; i <= NR; i++) {
        due += len[i - 1] * 10 / 31.25 + gap
        late[++n] = t[i] - due
        if (late[n] < -early) { printf "message %d arrives %.3f ms before its time\n", i, -late[n] > "/dev/stderr"; bad = 1 }
      }
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (late[j] < late[i]) { x = late[i]; late[i] = late[j]; late[j] = x }
      med = n % 2 ? late[(n + 1) / 2] : (late[n / 2] + late[n / 2 + 1]) / 2
      printf "%.3f %.3f %.3f\n", late[1], med, late[n]
      exit bad
    }'
}

# Every message whole: F0 .. F7, 7-bit bytes between, a length we send.
check_whole() {
  awk '{
    if ($2 != "f0" || $NF != "f7") { print "cut message: " $0 > "/dev/stderr"; bad = 1 }
    for (k = 3; k < NF; k++) if ($k ~ /^[89a-f]/) { print "status byte inside: " $0 > "/dev/stderr"; bad = 1 }
    n = NF - 1; if (n != 12 && n != 83 && n != 140) { print n " bytes: " $0 > "/dev/stderr"; bad = 1 }
  } END { exit bad }'
}

bytes_only() { cut -d' ' -f2-; }

# ---- set-up ------------------------------------------------------------------

APPDIR="$WORK/app"
export XDG_DATA_HOME="$WORK/userdata"
start_portable_on_jack -r "$RATE"
start_timed_receiver

start_portable_copy "$WORK/velko.log"

pass_startup
wait_for 5 has_port Velko:Velko || fail "no virtual port"
jack_connect Velko:Velko timed:input || fail "jack_connect"
((TIMED_MARK == 0 && $(timed_count) == 0)) || fail "messages before any edit"

# ---- Initialize > Part at the default gap, then at 0 --------------------------

mark_timed
init_part
await_new 5 "Initialize > Part at the default gap"
sleep 0.5
paced=$(new_timed)
(($(wc -l <<<"$paced") == 5)) || fail "Initialize > Part sent $(wc -l <<<"$paced") messages"
check_whole <<<"$paced" || fail "a message arrived cut"
lateness=$(check_schedule 20 <<<"$paced") || fail "Initialize > Part at the default gap is not paced"
read -r late_min late_med late_max <<<"$lateness"
log "Initialize > Part, default gap: late by ${late_min} to ${late_max} ms, median ${late_med} ms (the 4 messages after the first)"

set_gap 0
mark_timed
init_part
await_new 5 "Initialize > Part at gap 0"
sleep 0.5
unpaced=$(new_timed)
[[ $(bytes_only <<<"$unpaced") == "$(bytes_only <<<"$paced")" ]] || fail "the bytes at gap 0 differ from those at the default gap"
span0=$(awk -v rate="$RATE" 'NR == 1 { a = $1 } { b = $1 } END { printf "%.2f", (b - a) / rate * 1000 }' <<<"$unpaced")
log "gap 0: the same five messages byte for byte, unpaced as before: first to last ${span0} ms"

set_gap 2 0
mark_timed
# ---- a bar stepped a hundred times in about a second ---------------------------

# Fcutoff (Alt+2, Tab) starts at 128; a hundred Lefts leave it at 28, which
# the synthesizer gets as 27 (1BH) at offset 51H of tone blocks 10H and 12H.
focus_fcutoff "$editor"
focus_window "$editor" || fail "focus"
t0=$(now)
xdotool key --clearmodifiers --delay 8 --repeat 100 Left
keys_s=$(elapsed_since "$t0")
t_last=$(now)
final_arrived() {
  new_timed | awk '$9 == "10" && $10 == "51" { a = $11 } $9 == "12" && $10 == "51" { b = $11 } END { exit !(a == "1b" && b == "1b") }'
}
wait_for 5 final_arrived || { new_timed | tail -n 6 >&2; fail "the final Fcutoff value did not arrive in both tone blocks"; }
after_s=$(elapsed_since "$t_last")
sleep 0.5
held=$(new_timed)
check_whole <<<"$held" || fail "a bar message arrived cut"
# The last message of each block carries the final value.
awk '$9 == "10" { a = $11 } $9 == "12" { b = $11 } END { exit !(a == "1b" && b == "1b") }' <<<"$held" ||
  fail "a later message overwrote the final value"
awk -v s="$after_s" 'BEGIN { exit !(s < 1.0) }' || fail "the final value arrived ${after_s}s after the last key"
log "100 Lefts in ${keys_s}s at gap 20: $(wc -l <<<"$held") messages of 200 arrived (the rest merged), the final value within ${after_s}s of the last key"

# ---- Exit during a burst -----------------------------------------------------

set_gap 4 0 0
mark_timed
init_part
key_to "$editor" alt+e || fail "focus"
question=$(await_window "Velko Quiting\\?" 5) || fail "no exit question"
before=$(new_timed | wc -l)
key_to "$question" Return || fail "focus"
# The drain takes over a second: meanwhile the editor is still there.
sleep 0.4
velko_gone && fail "the program ended before the burst could drain"
has_visible_window "Velko" || fail "the editor went away while the queue drained"
wait_for 8 velko_gone || fail "the program still runs 8 s after OK to the exit question"
sleep 0.3
((before < 5)) || fail "the burst was over before the exit (all $before arrived): no test of the drain"
exited=$(new_timed)
(($(wc -l <<<"$exited") == 5)) || fail "exit during a burst: $(wc -l <<<"$exited") of 5 messages arrived"
check_whole <<<"$exited" || fail "a message arrived cut on exit"
[[ $(bytes_only <<<"$exited") == "$(bytes_only <<<"$paced")" ]] || fail "the messages sent on exit differ"
# What counts here is the drain, so the timing is shown, not checked: over
# such long waits the dummy server, run without real-time priority, now and
# then starts a cycle late and a message lands at that cycle's start (once
# 20 ms late in a few runs).
spacing400=$(check_schedule 400 <<<"$exited" 2>/dev/null)
grep -q 'dropped' "$WORK/velko.log" && fail "the program dropped messages: $(grep dropped "$WORK/velko.log")"
log "exit after $before of 5 had arrived: all 5 arrived whole, late by (earliest, median, worst) $spacing400 ms"

log "PASS"
