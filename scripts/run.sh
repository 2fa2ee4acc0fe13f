#!/usr/bin/env bash
# The main job: installs what is missing, builds the programs and runs the whole application against
# the local forecast server and the services' local servers.
#
#   scripts/run.sh [ze-weather OPTION...] [PLACE...]
#
# Starts ze-sandbox recording what each service's server receives into out/received/<service>.jsonl.
# A first, short ze-weather run crashes on purpose (--crash-test), so the crash kit has a report to
# send; ZE_RUN_CRASH_TEST=0 leaves it out. Then it runs ze-weather against it (by default the saved
# favourite, else Oslo), which prints the forecasts, sends the crash report, writes a PNG of every
# screen of its tour into out/screens/ and ends as the application ends, so every service sends
# what it holds. Then prints what each service's server received and the paths
# of the screens. The sandbox shows the weather of a fixed moment whatever the hour, with a gale
# warning for Bergen and Oslo dry (scripts/lib/sandbox.sh; ZE_SANDBOX_WEATHER_FROM names another
# moment, empty the real clock's weather). The application's container, with the saved places, is
# out/container unless ZE_CONTAINER says otherwise, so a second run starts from the places of the
# first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >&2

build_dir=${ZE_BUILD_DIR:-build/release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZE_BUILD_TESTS=OFF >/dev/null
# Build progress goes to standard error, so standard output holds only the forecast and the summary.
# ZE_JOBS limits the parallel compile jobs (default: all processors).
cmake --build "$build_dir" -j "${ZE_JOBS:-$(nproc)}" >&2

app="$build_dir/tools/app/ze-weather"
received=out/received
screens=out/screens
rm -rf "$received" "$screens"
mkdir -p "$received" "$screens"

source scripts/lib/sandbox.sh
sandbox_extra_args=(--record "$PWD/$received")
start_temporary_sandbox "$build_dir"
echo "run: sandbox at $sandbox_url" >&2

export ZE_CONTAINER=${ZE_CONTAINER:-$PWD/out/container}
if [[ ${ZE_RUN_CRASH_TEST:-1} != 0 ]]; then
  echo "run: a first run crashes on purpose once its services have started (ZE_RUN_CRASH_TEST=0 leaves it out)" >&2
  "$app" --crash-test --server "$sandbox_url" --ca "$sandbox_dir/ca.pem" --screens "$sandbox_dir/crash-screens" \
    >/dev/null 2>"$sandbox_dir/crash-run.log" || true
fi
status=0
"$app" --server "$sandbox_url" --ca "$sandbox_dir/ca.pem" --screens "$screens" "$@" || status=$?
# The sandbox writes each record as it accepts it; stopping it here ends the recording.
stop_sandbox

echo "What the services' servers received ($received):"
for service in audience core crash events instanceid kithost measurement remoteconfig webanalytics; do
  file="$received/$service.jsonl"
  if [[ ! -s "$file" ]]; then
    printf '  %-13s nothing\n' "$service"
    continue
  fi
  uploads=$(grep -c . "$file")
  # Each record's summary begins with a count and its unit ("6 hit(s) ...", "1 event(s), ...") or
  # names one thing ("measurement gauge.STARTED"); the counts are added up per unit.
  detail=$(grep -o '"summary":"[^"]*"' "$file" | sed 's/^"summary":"//; s/"$//' | awk '
    $1 ~ /^[0-9]+$/ { unit = $2; sub(/,$/, "", unit); count[unit] += $1; next }
    { count[$1] += 1 }
    END { for (unit in count) printf "%s%d %s", (n++ ? ", " : ""), count[unit], unit }')
  printf '  %-13s %d upload(s): %s\n' "$service" "$uploads" "$detail"
done
echo "Screens ($screens):"
find "$screens" -name '*.png' | sort | sed 's/^/  /'
exit "$status"
