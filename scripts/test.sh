#!/usr/bin/env bash
# Installs what is missing, builds the test build (Debug, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every suite with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build_dir=${ZE_TEST_BUILD_DIR:-build/test}
jobs=$(nproc)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZE_SANITIZE=ON -DZE_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" -j "$jobs"

# Leak checking stays on; the sanitizers abort on their first report so a fault fails the suite.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build_dir"
ctest --output-on-failure -j "$jobs" --timeout 300
