#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on)
# and runs each for a while, starting from its seed corpus.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET…]      default: 60 seconds, every target
#
# New inputs that grow coverage go to build/fuzz/corpus/<target>/; a crash leaves its input in
# build/fuzz/crashes/ and fails the script. Replay one with: build/fuzz/fuzz/fuzz_<target> FILE
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
if ! command -v clang++ >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get install -y --no-install-recommends clang
fi

seconds=${1:-60}
shift || true
build_dir=build/fuzz
# A unity build, as the test build: the libraries are compiled in batches, which more than halves a
# cold build (nothing of the GCC builds' cache serves clang).
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZE_SANITIZE=ON \
  -DZE_BUILD_TESTS=OFF -DZE_FUZZ_LIBFUZZER=ON -DCMAKE_UNITY_BUILD=ON >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build_dir/crashes"
status=0
for target in "${targets[@]}"; do
  corpus="$build_dir/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: ${seconds}s"
  if ! "$build_dir/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build_dir/crashes/${target}-" "$corpus" "fuzz/corpus/$target"; then
    echo "== $target: FAILED (input in $build_dir/crashes/)"
    status=1
  fi
done
exit $status
