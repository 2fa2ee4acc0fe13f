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
# what it holds. Then prints what the services' servers received, a sentence a service that
# received anything (ze-sandbox --summary), and the paths of the screens, when the run drew any. The sandbox shows the weather of a fixed moment whatever the hour, with a gale
# warning for Bergen and Oslo dry (scripts/lib/sandbox.sh; ZE_SANDBOX_WEATHER_FROM names another
# moment, empty the real clock's weather). The application's container, with the saved places, is
# out/container unless ZE_CONTAINER says otherwise, so a second run starts from the places of the
# first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >&2

build_dir=${ZE_BUILD_DIR:-build/release}
jobs=${ZE_JOBS:-$(nproc)}
echo "run: configuring the Release build in $build_dir" >&2
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZE_BUILD_TESTS=OFF >/dev/null
# Build progress goes to standard error, so standard output holds only the forecast and the summary.
# ZE_JOBS limits the parallel compile jobs (default: all processors).
echo "run: building the programs in $build_dir with $jobs parallel jobs (the first build compiles everything, about half an hour on 4 cores; later ones only what changed)" >&2
cmake --build "$build_dir" -j "$jobs" >&2

app="$build_dir/tools/app/ze-weather"
received=out/received
screens=out/screens
rm -rf "$received" "$screens"
mkdir -p "$received" "$screens"

source scripts/lib/sandbox.sh
sandbox_extra_args=(--record "$PWD/$received")
echo "run: starting the local forecast and services' server (ze-sandbox)" >&2
start_temporary_sandbox "$build_dir"
echo "run: sandbox at $sandbox_url" >&2

export ZE_CONTAINER=${ZE_CONTAINER:-$PWD/out/container}
if [[ ${ZE_RUN_CRASH_TEST:-1} != 0 ]]; then
  echo "run: a first, short run crashes on purpose (--crash-test), so the crash kit has a report to send (ZE_RUN_CRASH_TEST=0 leaves it out)" >&2
  crash_log="$sandbox_dir/crash-run.log"
  crash_status=0
  # The braces take the shell's own "Illegal instruction" line into the log with the run's output.
  { "$app" --crash-test --server "$sandbox_url" --ca "$sandbox_dir/ca.pem" --screens "$sandbox_dir/crash-screens" >/dev/null; } \
    2>"$crash_log" || crash_status=$?
  if ((crash_status > 128)); then
    echo "run: it crashed as planned (signal $((crash_status - 128))); the run below sends its crash report" >&2
  else
    echo "run: the crash test ended with status $crash_status instead of crashing; its output:" >&2
    sed 's/^/  /' "$crash_log" >&2
  fi
fi
status=0
echo "run: running ze-weather ${*:-(the saved favourite, else Oslo)}" >&2
"$app" --server "$sandbox_url" --ca "$sandbox_dir/ca.pem" --screens "$screens" "$@" || status=$?
# The sandbox writes each record as it accepts it; stopping it here ends the recording.
stop_sandbox

echo "What the services' servers received ($received):"
"$build_dir/tools/sandbox/ze-sandbox" --summary "$received"
mapfile -t pngs < <(find "$screens" -name '*.png' | sort)
if ((${#pngs[@]})); then
  echo "Screens (${#pngs[@]} in $screens):"
  printf '  %s\n' "${pngs[@]}"
fi
exit "$status"
