#!/usr/bin/env bash
# Idle figures on a private `jackd -d dummy` (48 kHz, 256 frames) under Xvfb:
# CPU during the 9 s splash, then, idle in the editor with the focus on a
# bar, the context switches of all the program's threads over 10 s
# (voluntary + nonvoluntary, /proc/<pid>/task/*/status) and its own memory
# (VmRSS less RssShmem); the same for a plain Qt window that is one JACK MIDI
# client (bench/jack_window.cpp).
# Usage: idle-wakeups.sh path/to/velko path/to/patchinit.txt path/to/bench_jack_window
set -uo pipefail

VELKO_BIN=${1:?usage: idle-wakeups.sh velko patchinit.txt bench_jack_window}
PATCHINIT=${2:?usage: idle-wakeups.sh velko patchinit.txt bench_jack_window}
BASELINE=${3:?usage: idle-wakeups.sh velko patchinit.txt bench_jack_window}

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-idle.XXXXXX")
# shellcheck source=../tests/e2e/lib.sh
source "$HERE/../tests/e2e/lib.sh"
require_tools Xvfb openbox xdotool xprop xwininfo jackd jack_lsp jack_midi_dump stdbuf setsid
trap finish EXIT
trap 'exit 130' INT TERM

switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n }'
}
own_kib() { awk '/^VmRSS/ { r = $2 } /^RssShmem/ { s = $2 } END { print r - s }' "/proc/$1/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
threads() { ls "/proc/$1/task" | wc -l; }

APPDIR="$WORK/app"
mkdir -p "$APPDIR"
cp "$VELKO_BIN" "$APPDIR/velko"
cp "$PATCHINIT" "$APPDIR/patchinit.txt"
start_display || exit 1
start_jack_and_receiver -r -d dummy -r 48000 -p 256
export VELKO_MIDI_API=jack
HZ=$(getconf CLK_TCK)

(cd "$APPDIR" && exec setsid ./velko) >"$WORK/velko.log" 2>&1 &
VPID=$!
STARTED_PGIDS+=("$VPID")
await_window "About Velko" 8 >/dev/null || fail "no splash"
t0=$(cpu_ticks "$VPID")
sleep 8
splash=$(awk -v a="$t0" -v b="$(cpu_ticks "$VPID")" -v hz="$HZ" 'BEGIN { printf "%.2f", (b - a) / hz / 8 * 100 }')
pass_startup
key_to "$editor" alt+2 && key_to "$editor" Tab
sleep 2
s0=$(switches "$VPID")
sleep 10
s1=$(switches "$VPID")
velko_sw=$((s1 - s0))
velko_mem=$(own_kib "$VPID")
velko_threads=$(threads "$VPID")

spawn "$BASELINE"
BPID=$!
await_window "Minimal window" 8 >/dev/null || fail "no baseline window"
sleep 2
s0=$(switches "$BPID")
sleep 10
s1=$(switches "$BPID")
base_sw=$((s1 - s0))
base_mem=$(own_kib "$BPID")
base_threads=$(threads "$BPID")

printf 'splash CPU: %s %% of a core (8 s)\n' "$splash"
printf 'idle context switches over 10 s: velko %d (%d threads), baseline %d (%d threads), ratio %s\n' \
  "$velko_sw" "$velko_threads" "$base_sw" "$base_threads" "$(awk -v a="$velko_sw" -v b="$base_sw" 'BEGIN { printf "%.2f", a / b }')"
printf 'own memory (VmRSS - RssShmem): velko %d KiB, baseline %d KiB, ratio %s\n' \
  "$velko_mem" "$base_mem" "$(awk -v a="$velko_mem" -v b="$base_mem" 'BEGIN { printf "%.2f", a / b }')"
