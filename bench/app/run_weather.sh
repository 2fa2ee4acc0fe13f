#!/usr/bin/env bash
# Measures whole ze-weather processes against a local ze-sandbox: wall time, processor time (user and
# system) and peak memory (/usr/bin/time -v) of runs for five places, each in a fresh container (so
# every forecast is downloaded and the introduction is shown), in three modes measured in the same
# script:
#
#   curl      the curl program fetching the same ten requests (five searches, five forecasts) over
#             HTTPS in one process, one after the other on one connection: the floor of the network
#   curl-gzip the same, asking as the application does for gzip or deflate (Accept-Encoding) and
#             decoding what comes: the server then compresses each answer, which plain curl spares it
#   headless  --headless: search, download, parse and print
#   app       the whole application: every service on and sending to the sandbox, the tour's
#             screens drawn and written as PNGs, the forecasts printed, the ending with the flush
#
# Goals: the application run at most 3x the headless run and under 80 MB; the headless run at most
# 1.5x the curl run.
#
# The modes take turns, run after run (curl, curl-gzip, headless, app, then again), so that a drift of
# the machine's speed falls on all of them alike; the headless run is also set against the curl-gzip
# run of its own turn, a ratio per turn (its median, least and greatest), which holds on a machine
# whose speed changes between turns.
#
#   bench/app/run_weather.sh [RUNS]        (default 5 runs of each mode; Release build in build/release)
#
# ZE_SANDBOX_FORECAST_DAYS=3000 in the environment makes every forecast 12 000 time steps long. The
# sandbox's weather is that of a fixed moment, so runs at any hour parse and draw the same weather
# (ZE_SANDBOX_WEATHER_FROM, as for scripts/run.sh).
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
echo "ze-weather, ${#places[@]} places (${places[*]}), against $url; $runs runs of each mode"
# The ten requests a headless run makes: its searches (their queries are not in the sandbox's log,
# which names paths only) and the forecast paths the log shows it fetched.
ZE_CONTAINER="$workdir/container-requests" "$build_dir/tools/app/ze-weather" --server "$url" --ca "$workdir/ca.pem" \
  --headless "${places[@]}" >/dev/null 2>"$workdir/err-requests"
requests=()
for place in "${places[@]}"; do
  requests+=("$url/_/websvc/soek.aspx?sted=$(printf '%s' "$place" | jq -sRr @uri)&spr=eng")
done
while read -r path; do requests+=("$url$path"); done < <(awk '$2 == "GET" && $3 ~ /varsel\.xml$/ { print $3 }' "$workdir/sandbox.log")
if ((${#requests[@]} != 10)); then
  echo "expected ten requests from the headless run, found ${#requests[@]}:" >&2
  printf '  %s\n' "${requests[@]}" >&2
  exit 1
fi
curl_arguments=(--silent --show-error --fail --cacert "$workdir/ca.pem")
for request in "${requests[@]}"; do curl_arguments+=(--output /dev/null "$request"); done
curl_gzip_arguments=(--compressed --header 'Accept-Encoding: gzip, deflate' "${curl_arguments[@]}")

printf '%-9s %-4s %10s %8s %12s %8s %8s\n' mode run wall_s cpu_s peak_rss_kB lines screens
for run in $(seq 1 "$runs"); do
  for mode in curl curl-gzip headless app; do
    container="$workdir/container-$mode-$run"
    screens="$workdir/screens-$mode-$run"
    arguments=(--server "$url" --ca "$workdir/ca.pem")
    if [[ $mode == headless ]]; then arguments+=(--headless); else arguments+=(--screens "$screens"); fi
    command=("$build_dir/tools/app/ze-weather" "${arguments[@]}" "${places[@]}")
    if [[ $mode == curl ]]; then command=(curl "${curl_arguments[@]}"); fi
    if [[ $mode == curl-gzip ]]; then command=(curl "${curl_gzip_arguments[@]}"); fi
    # The wall time is taken here, in nanoseconds: /usr/bin/time gives hundredths, too coarse for runs
    # of tens of milliseconds.
    started=$(date +%s%N)
    ZE_CONTAINER="$container" /usr/bin/time -v -o "$workdir/time-$mode-$run" "${command[@]}" \
      >"$workdir/out-$mode-$run" 2>"$workdir/err-$mode-$run" || { echo "$mode run $run failed:" >&2; cat "$workdir/err-$mode-$run" >&2; exit 1; }
    wall=$(awk -v ns=$(($(date +%s%N) - started)) 'BEGIN { printf "%.4f", ns / 1e9 }')
    cpu=$(awk -F': ' '/(User|System) time \(seconds\)/ { s += $2 } END { print s }' "$workdir/time-$mode-$run")
    rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$workdir/time-$mode-$run")
    shots=0
    if [[ -d $screens ]]; then shots=$(find "$screens" -name '*.png' | wc -l); fi
    printf '%-9s %-4s %10s %8s %12s %8s %8s\n' "$mode" "$run" "$wall" "$cpu" "$rss" "$(wc -l <"$workdir/out-$mode-$run")" "$shots"
    echo "$mode $wall $rss $run" >>"$workdir/figures"
  done
done
# Medians per mode, and the application's cost over the headless run measured alongside it.
sort -k1,1 -k2,2n "$workdir/figures" | awk '
  { wall[$1] = wall[$1] " " $2; rss[$1] = rss[$1] " " $3; turn[$1, $4] = $2 }
  function median(list,   n, v, i, j, t) { n = split(list, v, " "); for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t } return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }
  END {
    for (m in wall) { w[m] = median(wall[m]); r[m] = median(rss[m]); printf "median %-9s wall %.3f s  peak %.1f MB\n", m, w[m], r[m] / 1024 }
    if (w["headless"] > 0) printf "app / headless: wall %.2fx, peak memory %.2fx\n", w["app"] / w["headless"], r["app"] / r["headless"]
    if (w["curl"] > 0) printf "headless / curl: wall %.2fx\n", w["headless"] / w["curl"]
    if (w["curl-gzip"] > 0) printf "headless / curl-gzip: wall %.2fx\n", w["headless"] / w["curl-gzip"]
    # The same, turn by turn: each headless run over the curl-gzip run just before it.
    ratios = ""; least = 0; greatest = 0
    for (key in turn) {
      split(key, part, SUBSEP)
      if (part[1] != "headless" || !((("curl-gzip") SUBSEP part[2]) in turn) || turn["curl-gzip", part[2]] <= 0) continue
      ratio = turn[key] / turn["curl-gzip", part[2]]
      ratios = ratios " " ratio
      if (least == 0 || ratio < least) least = ratio
      if (ratio > greatest) greatest = ratio
    }
    if (ratios != "") printf "headless / curl-gzip, turn by turn: median %.2fx (least %.2fx, greatest %.2fx)\n", median(ratios), least, greatest
  }'
