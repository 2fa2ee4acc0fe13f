#!/usr/bin/env bash
# The main job: installs what is missing, builds the programs and runs the application against the
# local forecast server.
#
#   scripts/run.sh [PLACE...]
#
# Prints the forecast of each place (by default the saved favourite, else Oslo). The application's
# container, with the saved places, is out/container unless ZE_CONTAINER says otherwise, so a second
# run starts from the places of the first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >&2

build_dir=${ZE_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZE_BUILD_TESTS=OFF >/dev/null
# Build progress goes to standard error, so standard output holds only the forecast. ZE_JOBS limits
# the parallel compile jobs (default: all processors).
cmake --build "$build_dir" -j "${ZE_JOBS:-$(nproc)}" >&2

app="$build_dir/tools/app/ze-weather"

source scripts/lib/sandbox.sh
start_temporary_sandbox "$build_dir"
workdir=$sandbox_dir
url=$sandbox_url
echo "run: sandbox at $url" >&2

export ZE_CONTAINER=${ZE_CONTAINER:-$PWD/out/container}
mkdir -p out
"$app" --server "$url" --ca "$workdir/ca.pem" "$@"
