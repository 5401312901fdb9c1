#!/usr/bin/env bash
# Measures Velko against baselines taken in the same run and prints one table:
#   start-up   exec to the About window mapped, against an empty Qt window
#   memory     peak RSS with the editor shown, against the same empty window
#   CPU        CPU time from exec to the setup dialog, against a spinning wait
#   edit path  one key step on a focused bar to the port, against the wire
#              time of one 12-byte message at 31 250 baud
#
#   scripts/bench.sh [BUILD_DIR]     (default: build-bench, configured Release)
#
# Environment: RUNS (start-up runs of each program, default 21; one more of
# each is run first and not counted, so both start from warm caches),
# VELKO_MIDI_API (default none: no MIDI server is needed).
# Needs Xvfb and xdotool; runs on a private X server with no window manager,
# so that map events come from the programs themselves.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build-bench}
RUNS=${RUNS:-21}
export VELKO_MIDI_API=${VELKO_MIDI_API:-none}

for t in Xvfb xdotool cmake ninja; do
  command -v "$t" >/dev/null || { echo "bench: $t is missing (scripts/install-deps.sh --test)" >&2; exit 1; }
done

if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$BUILD" velko bench_edit bench_minimal_window bench_mapwatch >/dev/null
BUILD_TYPE=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-bench.XXXXXX")
# shellcheck source-path=SCRIPTDIR source=../tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"
# shellcheck disable=SC2034 # read by finish in lib.sh
KEEP_VAR=VELKO_BENCH_KEEP
trap finish EXIT

# A copy of the program in a scratch folder: its velko.ini lands there, not
# in the build tree, and every run starts without one. The baseline is
# copied beside it so both load from the same file system.
APP=$WORK/app
mkdir -p "$APP"
cp "$BUILD/velko" "$BUILD/patchinit.txt" "$BUILD/bench/bench_minimal_window" "$APP/"
MINIMAL=$APP/bench_minimal_window
WATCH=$BUILD/bench/bench_mapwatch

# The X server alone: no window manager.
XVFB_SCREEN=1280x1024x24 start_xserver || exit 1

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Field $2 of the first line of kind $1 (and title $3 when given).
field() { awk -v k="$1" -v f="$2" -v t="${3:-}" '$1 == k && (t == "" || substr($0, index($0, $6)) == t) { print $f; exit }'; }

echo "bench: $RUNS start-up runs each, alternating (build $BUILD_TYPE, MIDI API $VELKO_MIDI_API)" >&2
: >"$WORK/start-velko"
: >"$WORK/start-minimal"
# Run 0 warms the page cache and the X server for both and is not counted.
for run in $(seq 0 "$RUNS"); do
  rm -f "$APP/velko.ini"
  v=$("$WATCH" -n "About Velko" -t 30 -- "$APP/velko" 2>/dev/null | field map 2)
  m=$("$WATCH" -n "Minimal window" -t 30 -- "$MINIMAL" 2>/dev/null | field map 2)
  [[ -n $v && -n $m ]] || { echo "bench: a start-up run did not map its window" >&2; exit 1; }
  if ((run > 0)); then
    echo "$v" >>"$WORK/start-velko"
    echo "$m" >>"$WORK/start-minimal"
  fi
done
START_V=$(median <"$WORK/start-velko")
START_M=$(median <"$WORK/start-minimal")
# Quartiles show how much a busy machine moved the figures.
quartiles() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f-%.1f", v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)] }'; }
SPREAD_V=$(quartiles <"$WORK/start-velko")
SPREAD_M=$(quartiles <"$WORK/start-minimal")
RATIO_SPREAD=$(paste "$WORK/start-velko" "$WORK/start-minimal" | awk '{ print $1 / $2 }' | sort -g |
  awk '{ v[NR] = $1 } END { printf "%.2f-%.2f", v[int((NR + 3) / 4)], v[int((3 * NR + 3) / 4)] }')

echo "bench: one full start-up (9 s splash, setup dialog, editor)" >&2
rm -f "$APP/velko.ini"
# Enter in the setup dialog is its OK; with no window manager xdotool gives
# the dialog the focus itself.
"$WATCH" -b -s 500 -t 60 -n Velko \
  -a 'Velko Setup=xdotool windowfocus --sync "$MAPWATCH_WINDOW" key Return' \
  -- "$APP/velko" >"$WORK/full" 2>"$WORK/full.err" || { echo "bench: the full start-up failed" >&2; cat "$WORK/full" "$WORK/full.err" >&2; exit 1; }
CPU_V=$(field map 3 "Velko Setup" <"$WORK/full")
CPU_SPIN=$(field map 5 "Velko Setup" <"$WORK/full")
SPLASH_MS=$(field map 2 "Velko Setup" <"$WORK/full")
HWM_V=$(field end 4 <"$WORK/full")
"$WATCH" -s 500 -t 30 -n "Minimal window" -- "$MINIMAL" >"$WORK/minimal" 2>/dev/null
HWM_M=$(field end 4 <"$WORK/minimal")

echo "bench: edit path (Google Benchmark, offscreen)" >&2
QT_QPA_PLATFORM=offscreen "$BUILD/bench/bench_edit" --benchmark_filter=BM_KeyStepOnFocusedBar \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv \
  >"$WORK/edit.csv" 2>"$WORK/edit.err" || { cat "$WORK/edit.err" >&2; exit 1; }
# Columns: name,iterations,real_time,cpu_time,time_unit,...
EDIT_NS=$(awk -F, '$1 ~ /_median"?$/ {
  t = $3; u = $5; gsub(/"/, "", u)
  if (u == "us") t *= 1e3; else if (u == "ms") t *= 1e6; else if (u == "s") t *= 1e9
  printf "%.0f", t; exit }' "$WORK/edit.csv")
# One 12-byte message: 120 bits (start, 8 data, stop) at 31 250 baud.
WIRE_NS=3840000

printf '\n'
printf '%-44s %10s %-22s %9s %8s  %s\n' "figure" "velko" "baseline" "ratio" "goal" "result"
awk -v sv="$START_V" -v sm="$START_M" -v runs="$RUNS" \
    -v hv="$HWM_V" -v hm="$HWM_M" \
    -v cv="$CPU_V" -v cs="$CPU_SPIN" -v sp="$SPLASH_MS" \
    -v en="$EDIT_NS" -v wn="$WIRE_NS" 'BEGIN {
  row("start-up: exec to About mapped (median of " runs ")", sprintf("%.1f ms", sv), sprintf("%.1f ms empty window", sm), sv / sm, "x", "<= 1.25", sv / sm <= 1.25)
  row("peak RSS, editor shown", sprintf("%.1f MiB", hv / 1024), sprintf("%.1f MiB empty window", hm / 1024), hv / hm, "x", "<= 1.25", hv / hm <= 1.25)
  row(sprintf("CPU, exec to setup dialog (%.1f s)", sp / 1000), sprintf("%.2f s", cv), sprintf("%.2f s spinning", cs), 100 * cv / cs, "%", "< 1 %", cs > 0 && cv / cs < 0.01)
  row("edit path: key step to port, null sink", sprintf("%.0f ns", en), "3.84 ms on wire", 100 * en / wn, "%", "< 1 %", en / wn < 0.01 && en < 50000)
}
function row(name, v, b, r, unit, goal, ok) {
  printf "%-44s %10s %-22s %8.*f%s %8s  %s\n", name, v, b, (unit == "%" ? 3 : 2), r, unit, goal, ok ? "pass" : "FAIL"
}'
printf '\nstart-up quartiles: velko %s ms, empty window %s ms, ratio of each pair %s\n' \
  "$SPREAD_V" "$SPREAD_M" "$RATIO_SPREAD"
