#!/usr/bin/env bash
# The main job: installs what is missing, builds the programs and runs the whole application against
# the local forecast server and the services' local servers.
#
#   scripts/run.sh [ze-weather OPTION...] [PLACE...]
#
# Paths among the options (--tour FILE, --screens DIR, --ca FILE) are read from the folder the script
# is started in, as the user typed them.
#
# Starts ze-sandbox recording what each service's server receives into out/received/<service>.jsonl.
# The device stands at a position near Oslo (ZE_DEVICE_POSITION=59.91,10.75; set it to another
# LAT,LON, or empty for none), so the position forecast has a place to find.
# A first, short ze-weather run crashes on purpose (--crash-test), so the crash kit has a report to
# send; ZE_RUN_CRASH_TEST=0 leaves it out, and so does --headless, which starts no services. Its
# output is kept in out/crash-test.log.
# Before the long build, everything the run is given (its options, the files they name, the device
# variables, ZE_RESOURCES) is judged by ze-weather's own check (`ze-weather --check`, built first as
# the small program ze-weather-check, 81 of the build's steps): what the run would refuse ends the
# script with status 2 and the run's one line, before anything else is built or started, and
# --check among the arguments ends the script there, status 0 when the run would start. --help (-h)
# alone prints ze-weather's help without building anything. ZE_WEATHER_CHECK names a
# ze-weather-check already built (another build folder's, the tests') to judge with instead of
# building one. Then it runs
# ze-weather against it (without arguments for Bergen and Narvik, Bergen's gale warning for the tour's
# warnings screen), which prints the forecasts, sends the crash report, writes a PNG of every
# screen of its tour into out/screens/ and ends as the application ends, so every service sends
# what it holds. Then prints what the services' servers received, a sentence a service that
# received anything (ze-sandbox --summary), and the paths of the screens, when the run drew any. The sandbox shows the weather of a fixed moment whatever the hour, with a gale
# warning for Bergen and none for Oslo, dry for a week (scripts/lib/sandbox.sh; ZE_SANDBOX_WEATHER_FROM names another
# moment, empty the real clock's weather). The application's container, with the saved places, is
# out/container unless ZE_CONTAINER says otherwise, so a second run starts from the places of the
# first.
set -euo pipefail
user_dir=$PWD
cd "$(dirname "$0")/.."

# The options' paths are the user's, from the folder the script was started in.
source scripts/lib/options.sh
absolute_option_paths "$user_dir" "$@"
set -- "${option_arguments[@]}"
absolute_variable_paths "$user_dir"
screens=${screens_option:-out/screens}

refuse() {
  echo "run: $1" >&2
  exit 2
}
# The help is ze-weather's, from the text it is built with: nothing needs building to show it.
if (($# == 1)) && [[ $1 == --help || $1 == -h ]]; then
  weather_help
  exit 0
fi
build_dir=${ZE_BUILD_DIR:-build/release}
app="$build_dir/tools/app/ze-weather"
jobs=${ZE_JOBS:-$(nproc)}

# Whether the build folder is configured as this script configures it: its build then notices
# changed build files and new sources itself, and is not configured again.
release_configured() {
  local cache=$build_dir/CMakeCache.txt
  [[ -f $build_dir/build.ninja ]] && grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$cache" 2>/dev/null \
    && grep -qx 'ZE_BUILD_TESTS:BOOL=OFF' "$cache"
}

# Installs what is missing and configures the Release build, once.
build_prepared=0
prepare_build() {
  ((build_prepared)) && return 0
  build_prepared=1
  bash scripts/setup.sh >&2
  release_configured && return 0
  echo "run: configuring the Release build in $build_dir" >&2
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZE_BUILD_TESTS=OFF >/dev/null
}

# Brings the check up to date with Ninja itself, without cmake's wrapper around it: when the check
# is built already, this is most of the time a refusal takes.
build_check() {
  built=$(ninja -C "$build_dir" -j "$jobs" ze-weather-check 2>&1)
}

# What the run is given is judged before the long build: a mistyped file or device variable said
# after a build, a sandbox and a crash run is said too late. The judge is the program's own check,
# built first (ZE_WEATHER_CHECK names one already built instead). A folder that built it before
# brings it up to date at once; the packages and the configuration are seen to first only when that
# fails, so a refusal then takes under a second.
checker=${ZE_WEATHER_CHECK:-}
if [[ -z $checker ]]; then
  checker="$build_dir/tools/app/ze-weather-check"
  if ! release_configured || ! build_check; then
    prepare_build
    if [[ ! -x $checker ]]; then
      echo "run: building ze-weather-check first, which judges what the run is given before the long build" >&2
    fi
    if ! build_check; then
      printf '%s\n' "$built" >&2
      echo "run: ze-weather-check, the check of what the run is given, did not build" >&2
      exit 1
    fi
  fi
fi
check_status=0
check_said=$("$checker" "$@" 2>&1 >/dev/null) || check_status=$?
if ((check_status == 2)); then
  # The run's own line; the usage that follows a mistyped option is --help's to show.
  said=$(head -n 1 <<<"$check_said")
  refuse "${said#ze-weather: }"
elif ((check_status != 0)); then
  echo "run: the check of what the run is given ended with status $check_status:" >&2
  sed 's/^/  /' <<<"$check_said" >&2
  exit 1
fi
if arguments_ask_for --help "$@" || arguments_ask_for -h "$@"; then
  weather_help
  exit 0
fi
if arguments_ask_for --check "$@"; then
  exit 0
fi

prepare_build
# Build progress goes to standard error, so standard output holds only the forecast and the summary.
# ZE_JOBS limits the parallel compile jobs (default: all processors).
echo "run: building the programs in $build_dir with $jobs parallel jobs (the first build compiles everything, 693 steps, about 9 minutes on 4 cores; later ones only what changed)" >&2
cmake --build "$build_dir" -j "$jobs" >&2

received=out/received
# The screens of the script's own folder start afresh; a folder the user named keeps what it holds.
rm -rf "$received" out/screens
mkdir -p "$received" out/screens

source scripts/lib/sandbox.sh
sandbox_extra_args=(--record "$PWD/$received")
echo "run: starting the local forecast and services' server (ze-sandbox)" >&2
start_temporary_sandbox "$build_dir"
echo "run: sandbox at $sandbox_url" >&2

export ZE_CONTAINER=${ZE_CONTAINER:-$PWD/out/container}
if [[ -z ${ZE_DEVICE_POSITION+set} ]]; then
  export ZE_DEVICE_POSITION=59.91,10.75
  echo "run: the device stands at $ZE_DEVICE_POSITION, near Oslo, so the position forecast finds a place there (ZE_DEVICE_POSITION=LAT,LON names another position, set empty none)" >&2
elif [[ -n $ZE_DEVICE_POSITION ]]; then
  echo "run: the device stands at the position in ZE_DEVICE_POSITION" >&2
else
  echo "run: the device has no position (ZE_DEVICE_POSITION is empty): the position forecast is refused" >&2
fi
if arguments_ask_for --headless "$@"; then
  echo "run: a --headless run starts no services, so no crash run goes before it" >&2
fi
if crash_run_wanted "$@"; then
  echo "run: a first, short run crashes on purpose (--crash-test), so the crash kit has a report to send (ZE_RUN_CRASH_TEST=0 leaves it out)" >&2
  crash_log=$PWD/out/crash-test.log
  crash_status=0
  # The braces take the shell's own "Illegal instruction" line into the log with the run's output.
  { "$app" --crash-test --server "$sandbox_url" --ca "$sandbox_dir/ca.pem" --screens "$sandbox_dir/crash-screens" >/dev/null; } \
    2>"$crash_log" || crash_status=$?
  if ((crash_status > 128)); then
    echo "run: it crashed as planned (signal $((crash_status - 128))); the run below sends its crash report; its output is in $crash_log" >&2
  elif ((crash_status == 2)); then
    # What the run was given was refused after all (a file changed since the check): the run below
    # would only say it again.
    cat "$crash_log" >&2
    exit 2
  else
    echo "run: the crash test ended with status $crash_status instead of crashing; its output ($crash_log):" >&2
    sed 's/^/  /' "$crash_log" >&2
  fi
fi
# Started without arguments, the run shows the places chosen so its tour has every screen to show.
if (($# == 0)); then
  source scripts/lib/default-run.sh
  set -- "${default_run_places[@]}"
fi
status=0
echo "run: running ze-weather $*" >&2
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
