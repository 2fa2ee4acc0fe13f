#!/usr/bin/env bash
# Measures ze-weather runs started two at a time on one container against a local ze-sandbox, beside
# a run alone on the same container: wall time from start to exit, and the ending (from the last
# screen written to the exit), for each run. A run beside another must not wait for what the other
# is doing: its ending stays within 2 s of the run alone. (A crash kit that took the other run's
# launch for a crash waited out its whole 8.5 s ending there.)
#
#   bench/app/runs_at_once.sh [PAIRS]        (default 10 pairs; Release build in build/release)
#
# The test build's acceptance suite (tests/tools/app/acceptance, TwoAtOnceTest) checks what the runs
# send and that no run takes the other for a crash; the figures to the second are this script's.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/setup.sh >&2

pairs=${1:-10}
build_dir=${ZE_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "${ZE_JOBS:-3}" --target ze-weather ze-sandbox >/dev/null

source scripts/lib/sandbox.sh
start_temporary_sandbox "$build_dir"
app="$build_dir/tools/app/ze-weather"
export ZE_CONTAINER="$sandbox_dir/container"

# One run: its wall time and its ending, in seconds, as "WALL ENDING" on standard output.
timed_run() {
  local name=$1 started screen ended
  started=$(date +%s%N)
  screen=$started
  while IFS= read -r line; do
    if [[ $line == *"ze-weather: screen "* ]]; then screen=$(date +%s%N); fi
    printf '%s\n' "$line" >>"$sandbox_dir/$name.log"
  done < <("$app" --server "$sandbox_url" --ca "$sandbox_dir/ca.pem" --screens "$sandbox_dir/screens-$name" Oslo Bergen 2>&1)
  ended=$(date +%s%N)
  awk -v s="$started" -v l="$screen" -v e="$ended" 'BEGIN { printf "%.2f %.2f\n", (e - s) / 1e9, (e - l) / 1e9 }'
}

timed_run first >/dev/null
read -r alone_wall alone_ending < <(timed_run alone)
printf '%-12s %8s %10s\n' run wall_s ending_s
printf '%-12s %8s %10s\n' alone "$alone_wall" "$alone_ending"
worst=0
for pair in $(seq 1 "$pairs"); do
  timed_run "pair$pair-a" >"$sandbox_dir/pair$pair-a.time" &
  run_a=$!
  timed_run "pair$pair-b" >"$sandbox_dir/pair$pair-b.time" &
  run_b=$!
  # Waits for the two runs by name: a bare wait would wait for the sandbox too, which runs until stopped.
  wait "$run_a" "$run_b"
  for side in a b; do
    read -r wall ending <"$sandbox_dir/pair$pair-$side.time"
    printf '%-12s %8s %10s\n' "pair$pair-$side" "$wall" "$ending"
    if grep -q 'a crash report was not sent' "$sandbox_dir/pair$pair-$side.log"; then
      echo "  pair$pair-$side: \"a crash report was not sent\" without a crash"
    fi
    worst=$(awk -v w="$worst" -v e="$ending" -v a="$alone_ending" 'BEGIN { d = e - a; print (d > w ? d : w) }')
  done
done
awk -v w="$worst" 'BEGIN { printf "longest ending beside another run, over the run alone: %+.2f s (goal: at most 2 s)\n", w; exit !(w <= 2) }'
