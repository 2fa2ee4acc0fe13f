#!/usr/bin/env bash
# Each screen of the tour as the application itself draws and writes it: whole ze-weather runs for
# five places against a local ze-sandbox, each in a fresh container (a first launch: the
# introduction, then the tour), at the phone's own window (375 x 667 points at 2x: 750 x 1334
# pixels). The application logs, for every screen it writes, how long drawing its frozen layers took
# and how long encoding the PNG and writing the file took; this script reads those lines and gives,
# for each kind of screen (the file name without its step number and place), the median and the
# largest of drawing plus writing over every screen of that kind in every run.
#
# The baseline, measured in the same call: screens_bench's FlatPhoneScreen, a flat white image of the
# same size, only encoded. The goal is under 30 ms a screen, drawing and encoding.
#
# Unlike screens_bench's PhoneScreen runs, nothing here is composed by the benchmark: the screens are
# the application's (its navigation, bars, tables and backgrounds), drawn while its services run.
#
#   bench/app/screens_of_run.sh [RUNS]      (default 5 runs; Release builds in build/release and build/bench)
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/setup.sh >&2

runs=${1:-5}
build_dir=${ZE_BUILD_DIR:-build/release}
bench_dir=${ZE_BENCH_BUILD_DIR:-build/bench}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "${ZE_JOBS:-3}" --target ze-weather ze-sandbox >/dev/null
cmake -S . -B "$bench_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZE_BUILD_TESTS=OFF -DZE_BUILD_BENCH=ON >/dev/null
cmake --build "$bench_dir" -j "${ZE_JOBS:-3}" --target screens_bench >/dev/null

source scripts/lib/sandbox.sh
start_temporary_sandbox "$build_dir"
workdir=$sandbox_dir

places=(Oslo Bergen Trondheim Tromsø Stavanger)
echo "ze-weather, ${#places[@]} places (${places[*]}), against $sandbox_url; $runs runs"
for run in $(seq 1 "$runs"); do
  ZE_CONTAINER="$workdir/container-$run" "$build_dir/tools/app/ze-weather" --server "$sandbox_url" --ca "$workdir/ca.pem" \
    --screens "$workdir/screens-$run" "${places[@]}" >/dev/null 2>"$workdir/err-$run" \
    || { echo "run $run failed:" >&2; cat "$workdir/err-$run" >&2; exit 1; }
  # "ze-weather: screen DIR/07-detail-1.png (drawn in 4.7 ms, encoded and written in 3.9 ms)"
  sed -n 's|^ze-weather: screen .*/\([^/]*\)\.png (drawn in \([0-9.]*\) ms, encoded and written in \([0-9.]*\) ms)$|\1 \2 \3|p' \
    "$workdir/err-$run" >>"$workdir/screens"
done
if [[ ! -s $workdir/screens ]]; then
  echo "the runs logged no screen with its times" >&2
  exit 1
fi

flat=$("$bench_dir/bench/screens/screens_bench" --benchmark_filter='^FlatPhoneScreen$' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv --benchmark_time_unit=ms 2>/dev/null |
  awk -F, '$1 ~ /FlatPhoneScreen_median/ { printf "%.2f", $3 }')
echo "baseline: a flat 750 x 1334 image encoded as PNG, median of 5: $flat ms"

printf '%-22s %7s %10s %12s %10s %12s\n' kind screens drawn_ms drawn+png_ms worst_ms x_flat_png
# The kind of a screen: its name without the step number, the introduction's page number and the
# place's number ("07-detail-1" and "21-detail-1" are both "detail").
awk -v flat="$flat" '
  {
    kind = $1
    sub(/^[0-9]+-/, "", kind)
    sub(/^intro-[0-9]+-/, "intro-", kind)
    sub(/-[0-9]+$/, "", kind)
    total = $2 + $3
    list[kind] = list[kind] " " total
    drawn[kind] = drawn[kind] " " $2
    count[kind]++
    if (total > worst[kind]) worst[kind] = total
  }
  function median(values,   n, v, i, j, t) {
    n = split(values, v, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  END {
    for (k in count) {
      m = median(list[k])
      printf "%-22s %7d %10.1f %12.1f %10.1f %12.1f\n", k, count[k], median(drawn[k]), m, worst[k], (flat > 0 ? m / flat : 0)
    }
  }' "$workdir/screens" | sort -k1,1
