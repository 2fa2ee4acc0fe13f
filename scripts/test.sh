#!/usr/bin/env bash
# Installs what is missing, builds the test build (Debug, AddressSanitizer + UndefinedBehaviorSanitizer,
# compiled in batches: see CMAKE_UNITY_BUILD in CMakeLists.txt) and runs its suites with CTest.
#
#   scripts/test.sh                       every suite (what CI runs)
#   scripts/test.sh -R REGEX [-- ARG...]  only the test programs whose names match REGEX (see
#                                         build/test/test-programs.txt), built alone; ARGs go to
#                                         ctest, e.g. -- -R MDYFileTest for one GoogleTest suite
#
#   ZE_JOBS=N                             at most N parallel build and test jobs (default: every processor)
#   ZE_BUILD_BENCH=1                      the benchmarks of bench/ are built too, in the same build folder
#                                         from the libraries it compiled (built, not run; .ci/run sets it)
#   ZE_WERROR=1                           a warning is an error (.ci/run sets it)

set -euo pipefail
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$0")/.."

suites=""
while (($#)); do
  case $1 in
    -R)
      if (($# < 2)) || [[ -z $2 ]]; then
        echo "test.sh: -R takes a regular expression of test program names (see --help)" >&2
        exit 2
      fi
      suites=$2; shift 2 ;;
    --) shift; break ;;
    -h|--help) sed -n '2,/^$/p' "$script" | sed -e '/^$/d' -e 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "test.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh

build_dir=${ZE_TEST_BUILD_DIR:-build/test}
jobs=${ZE_JOBS:-$(nproc)}
echo "test.sh: configuring the test build in $build_dir" >&2
on_off() { if [[ ${1:-0} == 1 ]]; then echo ON; else echo OFF; fi; }
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZE_SANITIZE=ON -DZE_BUILD_TESTS=ON -DCMAKE_UNITY_BUILD=ON \
  -DZE_BUILD_BENCH="$(on_off "${ZE_BUILD_BENCH:-0}")" -DZE_WERROR="$(on_off "${ZE_WERROR:-0}")" >/dev/null

ctest_selection=()
if [[ -n $suites ]]; then
  mapfile -t programs < <(grep -E -- "$suites" "$build_dir/test-programs.txt" || true)
  if ((${#programs[@]} == 0)); then
    echo "test.sh: no test program matches '$suites'; they are:" >&2
    sed 's/^/  /' "$build_dir/test-programs.txt" >&2
    exit 2
  fi
  echo "test.sh: building ${programs[*]} with $jobs parallel jobs" >&2
  cmake --build "$build_dir" -j "$jobs" --target "${programs[@]}"
  labels=$(IFS='|'; echo "${programs[*]}")
  ctest_selection=(-L "^($labels)\$")
else
  echo "test.sh: building every test program with $jobs parallel jobs (the first time: 21 to 29 minutes on 2 quiet cores, less on more, and up to 9 GB of disk; later only what changed)" >&2
  cmake --build "$build_dir" -j "$jobs"
fi

# Leak checking stays on; the sanitizers abort on their first report so a fault fails the suite.
# Every frame is still checked for use after return; each thread's ring of returned frames is the
# smallest AddressSanitizer offers (64 KB a frame size, as it gives threads with small stacks): the
# default, 1 MB a frame size, was walked through page by page by each of a launch's ~100 threads,
# a quarter of the suite's page faults, which this machine serves slowly once several programs fault at once.
# Frames are named after the run, by name_sanitizer_frames below, not by the program (symbolize=0): a
# program that lays out text ends with fontconfig's patterns unreachable to the leak checker (they
# point at their parts by offsets), and matching them against the suppressions (platform/graphics/
# Font.cpp) named the allocator's frame, which loaded every module's debug information first: 0.4 s
# of each of the suites' hundreds of launches of ze-weather, a fifth of the time of a suite of launches.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:max_uar_stack_size_log=16:symbolize=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build_dir"
# The whole-application suites play runs side by side on the processors left to each of the suites
# running at once (runsSideBySide in tests/tools/app/acceptance/AcceptanceRuns.h).
export ZE_TEST_JOBS=$jobs
echo "test.sh: running the suites with CTest, $jobs at a time" >&2
source "$(dirname "$script")/lib/symbolize.sh"
ctest --output-on-failure -j "$jobs" "${ctest_selection[@]}" "$@" | name_sanitizer_frames
