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
# Build progress goes to standard error, so standard output holds only the forecast.
cmake --build "$build_dir" -j "$(nproc)" >&2

sandbox="$build_dir/tools/sandbox/ze-sandbox"
app="$build_dir/tools/app/ze-weather"

workdir=$(mktemp -d)
sandbox_pid=
cleanup() {
  if [[ -n "$sandbox_pid" ]]; then kill "$sandbox_pid" 2>/dev/null || true; wait "$sandbox_pid" 2>/dev/null || true; fi
  rm -rf "$workdir"
}
trap cleanup EXIT

"$sandbox" --port 0 --cert-dir "$workdir" >"$workdir/sandbox.out" 2>"$workdir/sandbox.log" &
sandbox_pid=$!
url=
for _ in $(seq 1 200); do
  line=$(grep -m1 '^listening on ' "$workdir/sandbox.out" 2>/dev/null || true)
  if [[ -n "$line" ]]; then url=${line#listening on }; break; fi
  if ! kill -0 "$sandbox_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if [[ -z "$url" ]]; then
  echo "run: the sandbox did not start:" >&2
  cat "$workdir/sandbox.log" >&2
  exit 1
fi
echo "run: sandbox at $url" >&2

export ZE_CONTAINER=${ZE_CONTAINER:-$PWD/out/container}
mkdir -p out
"$app" --server "$url" --ca "$workdir/ca.pem" "$@"
