#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang-14 with ASan and UBSan)
# and runs each for a bounded time on a copy of its seed corpus, so the
# repository's corpus stays as committed. Fails on any crash, hang, leak,
# sanitizer report or violated format invariant; the input that did it is
# kept under build-fuzz/artifacts/. Prints the executions reached per target.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-60}
if ! [[ $SECONDS_PER_TARGET =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds per target, default 60]" >&2
  exit 2
fi

./scripts/install-deps.sh --test
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

ROOT=$PWD
ARTIFACTS=$ROOT/build-fuzz/artifacts
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velko-fuzz.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$ARTIFACTS"

# The patch reader takes files in 4 KiB chunks: inputs may grow past one.
# .syx inputs: a few panels' worth of messages.
declare -A MAX_LEN=([patchfile]=8192 [settings]=4200 [syx]=4096 [sysexinput]=4096)

# Each target runs on one core; as many run side by side as there are cores,
# so the wall time shrinks and every target still gets its full time.
run_target() {
  local name=$1 corpus=$WORK/corpus-$1 log=$WORK/$1.log rc=0
  (cd "$WORK" && "$ROOT/build-fuzz/fuzz/fuzz_$name" \
      -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -max_len="${MAX_LEN[$name]}" \
      -dict="$ROOT/fuzz/$name.dict" -artifact_prefix="$ARTIFACTS/$name-" \
      -print_final_stats=1 "$corpus") >"$log" 2>&1 || rc=$?
  echo "$rc" >"$WORK/$name.rc"
}

TARGETS=(patchfile settings syx sysexinput)
JOBS=$(nproc)
for name in "${TARGETS[@]}"; do
  corpus=$WORK/corpus-$name
  mkdir "$corpus"
  cp fuzz/corpus/"$name"/* "$corpus"/
  echo "fuzz_$name: ${SECONDS_PER_TARGET}s on a copy of fuzz/corpus/$name ($(find "$corpus" -type f | wc -l) seeds)" >&2
  while (($(jobs -rp | wc -l) >= JOBS)); do wait -n || true; done
  run_target "$name" &
done
wait

failed=0
summary=()
for name in "${TARGETS[@]}"; do
  corpus=$WORK/corpus-$name
  log=$WORK/$name.log
  rc=$(cat "$WORK/$name.rc" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1 runs in \2 s/p' "$log" | tail -n 1)
  if ((rc != 0)) || [[ -z $runs ]] || grep -qE '==[0-9]+==ERROR: |runtime error: |invariant violated' "$log"; then
    failed=1
    echo "FAIL: fuzz_$name (exit code $rc)" >&2
    tail -n 60 "$log" >&2
    ls -1 "$ARTIFACTS"/"$name"-* 2>/dev/null | sed 's/^/  reproduce with: build-fuzz\/fuzz\/fuzz_'"$name"' /' >&2 || true
    summary+=("fuzz_$name: FAILED")
  else
    summary+=("fuzz_$name: ${runs}, corpus grew to $(find "$corpus" -type f | wc -l) inputs, no findings")
  fi
done

printf '%s\n' "${summary[@]}"
exit "$failed"
