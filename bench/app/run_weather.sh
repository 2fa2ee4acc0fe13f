#!/usr/bin/env bash
# Measures the whole ze-weather process against a local ze-sandbox: wall time, processor time (user
# and system) and peak memory (/usr/bin/time -v) of one run that searches five places, downloads and
# parses their forecasts and prints them, each run in a fresh container (so every forecast is
# downloaded). Wall time well above processor time is time spent waiting.
#
#   bench/app/run_weather.sh [RUNS]        (default 5 runs; Release build in build/release)
#
# ZE_SANDBOX_FORECAST_DAYS=3000 in the environment makes every forecast 12 000 time steps long.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/setup.sh >&2

runs=${1:-5}
build_dir=${ZE_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "${ZE_JOBS:-3}" --target ze-weather ze-sandbox >/dev/null

source scripts/lib/sandbox.sh
start_temporary_sandbox "$build_dir"
workdir=$sandbox_dir
url=$sandbox_url

places=(Oslo Bergen Trondheim Tromsø Stavanger)
echo "ze-weather, ${#places[@]} places (${places[*]}), against $url; $runs runs"
printf '%-4s %10s %8s %12s %8s\n' run wall_s cpu_s peak_rss_kB lines
for run in $(seq 1 "$runs"); do
  container="$workdir/container-$run"
  ZE_CONTAINER="$container" /usr/bin/time -v -o "$workdir/time-$run" \
    "$build_dir/tools/app/ze-weather" --server "$url" --ca "$workdir/ca.pem" "${places[@]}" \
    >"$workdir/out-$run" 2>"$workdir/err-$run" || { echo "run $run failed:" >&2; cat "$workdir/err-$run" >&2; exit 1; }
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$workdir/time-$run")
  cpu=$(awk -F': ' '/(User|System) time \(seconds\)/ { s += $2 } END { print s }' "$workdir/time-$run")
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$workdir/time-$run")
  printf '%-4s %10s %8s %12s %8s\n' "$run" "$wall" "$cpu" "$rss" "$(wc -l <"$workdir/out-$run")"
done
