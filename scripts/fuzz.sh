#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on)
# and runs each for a while, starting from its seed corpus.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET…]      default: 60 seconds, every target
#   scripts/fuzz.sh --help                              this text
#
# SECONDS_PER_TARGET is a whole number from 1 (at most 9 digits); each TARGET is the name of a folder of fuzz/corpus/
# (json, url, weather_tour, ...). Anything else is refused with one line and status 2 before anything
# is installed or built.
#
#   ZE_JOBS=N            at most N parallel build jobs (default: every processor)
#   ZE_FUZZ_PARALLEL=N   at most N targets fuzzing at once (default: 1); each then writes its
#                        output to build/fuzz/logs/<target>.log instead of the terminal
#
# New inputs that grow coverage go to build/fuzz/corpus/<target>/; a crash, a leak or an input slower
# than 30 seconds leaves its input in build/fuzz/crashes/ and fails the script, and so does a sanitizer
# report the run printed without stopping (one from another thread while the program exits). Each
# target runs with a temporary directory of its own, and files it leaves there fail the script too: a
# parser that leaves files behind leaves them in every user's temporary directory. The script ends with
# a table of each target's seconds, coverage ("cov") and features ("ft") from libFuzzer's last line,
# and its result.
# Replay an input with: build/fuzz/fuzz/fuzz_<target> FILE
set -euo pipefail
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$0")/.."

refuse() {
  echo "fuzz: $1" >&2
  exit 2
}
known=()
for dir in fuzz/corpus/*/; do
  dir=${dir%/}
  known+=("${dir##*/}")
done
seconds=60
for argument in "$@"; do
  if [[ $argument == -h || $argument == --help ]]; then
    sed -n '2,/^set /p' "$script" | sed -e '$d' -e 's/^# \{0,1\}//'
    exit 0
  fi
done
if (($#)) && [[ $1 =~ ^[0-9]+$ ]]; then
  # libFuzzer takes a time of 0 for no limit at all.
  ((${#1} <= 9 && 10#$1 >= 1)) || refuse "the seconds a target runs must be a whole number from 1, not '$1' (see --help)"
  seconds=$((10#$1))
  shift
fi
targets=()
for target in "$@"; do
  if [[ $target == -* ]]; then
    refuse "unknown option '$target' (see --help)"
  fi
  found=0
  for name in "${known[@]}"; do
    [[ $target == "$name" ]] && found=1
  done
  if ((!found)); then
    refuse "no fuzz target is named '$target' (the targets are named as the folders of fuzz/corpus/)"
  fi
  targets+=("$target")
done
if ((${#targets[@]} == 0)); then
  targets=("${known[@]}")
fi

bash scripts/setup.sh
if ! command -v clang++ >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get install -y --no-install-recommends clang
fi

jobs=${ZE_JOBS:-$(nproc)}
parallel=${ZE_FUZZ_PARALLEL:-1}
build_dir=build/fuzz
# A unity build, as the test build: the libraries are compiled in batches, which more than halves a
# cold build (nothing of the GCC builds' cache serves clang).
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZE_SANITIZE=ON \
  -DZE_BUILD_TESTS=OFF -DZE_FUZZ_LIBFUZZER=ON -DCMAKE_UNITY_BUILD=ON >/dev/null

cmake --build "$build_dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build_dir/crashes" "$build_dir/logs" "$build_dir/results"

# Runs one target, its output to its log and, with "terminal", to the terminal too; its one-line
# result goes to results/<target>: name, seconds, cov, ft, verdict.
run_target() {
  local target=$1 output=$2
  local corpus="$build_dir/corpus/$target" tmp="$build_dir/tmp/$target" log="$build_dir/logs/$target.log"
  rm -rf "$tmp"
  mkdir -p "$corpus" "$tmp"
  local started verdict=ok
  started=$(date +%s)
  local fuzzer=(env TMPDIR="$PWD/$tmp" "$build_dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=30
    -print_final_stats=1 -artifact_prefix="$build_dir/crashes/${target}-" "$corpus" "fuzz/corpus/$target")
  local ran=0
  if [ "$output" = terminal ]; then
    "${fuzzer[@]}" 2>&1 | tee "$log" || ran=$?
  else
    "${fuzzer[@]}" >"$log" 2>&1 || ran=$?
  fi
  if [ "$ran" -ne 0 ]; then
    verdict="FAILED (input in $build_dir/crashes/)"
  elif grep -qE 'runtime error:|==[0-9]+==(ERROR|WARNING):' "$log"; then
    # A report from another thread while the program exits does not always change its status.
    verdict="FAILED (sanitizer report in $log)"
  elif [ -n "$(find "$tmp" -mindepth 1 -print -quit)" ]; then
    verdict="FAILED (left files in $tmp)"
  fi
  local elapsed=$(($(date +%s) - started))
  # libFuzzer's last status line ("#N DONE cov: C ft: F ...") holds the final counts.
  local cov ft
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  echo "$target $elapsed ${cov:--} ${ft:--} $verdict" > "$build_dir/results/$target"
  [ "$verdict" = ok ]
}

rm -f "$build_dir"/results/*
status=0
running=0
for target in "${targets[@]}"; do
  if [ "$parallel" -le 1 ]; then
    echo "== $target: ${seconds}s"
    run_target "$target" terminal || status=1
    continue
  fi
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  echo "== $target: ${seconds}s (output in $build_dir/logs/$target.log)"
  run_target "$target" log &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done

echo
printf '%-28s %8s %8s %8s  %s\n' target seconds cov ft result
for target in "${targets[@]}"; do
  if [ -f "$build_dir/results/$target" ]; then
    read -r name elapsed cov ft verdict < "$build_dir/results/$target"
    printf '%-28s %8s %8s %8s  %s\n' "$name" "$elapsed" "$cov" "$ft" "$verdict"
  fi
done
exit $status
