# Shared by the scripts that run the application against the local forecast server. Source it, then:
#
#   start_sandbox BUILD_DIR WORK_DIR     starts ze-sandbox on a free loopback port, its CA written to
#                                        WORK_DIR/ca.pem, with the arguments in the array
#                                        sandbox_extra_args when set; sets sandbox_pid and sandbox_url
#                                        Its weather is that of the moment ZE_SANDBOX_WEATHER_FROM
#                                        (--weather-from; unset: sandbox_weather_from, where Bergen has
#                                        a gale and Oslo a dry week; empty: the real clock's weather)
#   stop_sandbox                         stops it (safe to call when it never started)
#   start_temporary_sandbox BUILD_DIR    start_sandbox in a new temporary folder, sandbox_dir, which is
#                                        removed, with the sandbox stopped, when the script exits

sandbox_pid=
sandbox_url=
sandbox_extra_args=()
sandbox_dir=
# The tests' moment too (tests/support/SandboxWeather.h): a gale over Bergen four days on, for six
# hours, and Oslo no warning and a dry week (sun, fair, clear or partly cloudy), so the screens show
# the same weather whatever the hour.
sandbox_weather_from=2026-12-29T12:00Z

start_sandbox() {
  local build_dir=$1 work_dir=$2 line weather_from=${ZE_SANDBOX_WEATHER_FROM-$sandbox_weather_from}
  local weather_args=()
  if [[ -n "$weather_from" ]]; then
    weather_args=(--weather-from "$weather_from")
  fi
  "$build_dir/tools/sandbox/ze-sandbox" --port 0 --cert-dir "$work_dir" "${weather_args[@]}" "${sandbox_extra_args[@]}" \
    >"$work_dir/sandbox.out" 2>"$work_dir/sandbox.log" &
  sandbox_pid=$!
  for _ in $(seq 1 200); do
    line=$(grep -m1 '^listening on ' "$work_dir/sandbox.out" 2>/dev/null || true)
    if [[ -n "$line" ]]; then
      sandbox_url=${line#listening on }
      return 0
    fi
    kill -0 "$sandbox_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "the sandbox did not start:" >&2
  cat "$work_dir/sandbox.log" >&2
  return 1
}

stop_sandbox() {
  if [[ -n "$sandbox_pid" ]]; then
    kill "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
    sandbox_pid=
  fi
}

start_temporary_sandbox() {
  sandbox_dir=$(mktemp -d)
  trap 'stop_sandbox; rm -rf "$sandbox_dir"' EXIT
  start_sandbox "$1" "$sandbox_dir"
}
