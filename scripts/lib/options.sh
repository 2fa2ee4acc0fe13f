# Shared by the scripts that pass ze-weather's options on from another folder than the user's. Source
# it, then:
#
#   absolute_option_paths DIR ARG...   sets the array option_arguments to ARG..., each relative path
#                                      given to --tour, --screens or --ca made absolute from DIR (the
#                                      folder the user typed them in), and screens_option to the last
#                                      --screens value (empty when none); the arguments after "--" are
#                                      places and stay as they are

#   absolute_variable_paths DIR        makes a relative path in ZE_DEVICE_PROFILE, ZE_CONTAINER or
#                                      ZE_RESOURCES absolute from DIR, so the variables too are read
#                                      from the user's folder

option_arguments=()
screens_option=

absolute_option_paths() {
  local dir=$1 option value
  shift
  option_arguments=()
  screens_option=
  while (($#)); do
    case $1 in
      --tour|--screens|--ca)
        option=$1
        option_arguments+=("$option")
        shift
        # Without a value ze-weather says what is missing.
        if (($#)); then
          value=$1
          if [[ -n $value && $value != /* ]]; then
            value=$dir/$value
          fi
          option_arguments+=("$value")
          if [[ $option == --screens ]]; then
            screens_option=$value
          fi
          shift
        fi ;;
      --) option_arguments+=("$@"); return 0 ;;
      *) option_arguments+=("$1"); shift ;;
    esac
  done
}

absolute_variable_paths() {
  local dir=$1 name
  for name in ZE_DEVICE_PROFILE ZE_CONTAINER ZE_RESOURCES; do
    if [[ -n ${!name-} && ${!name} != /* ]]; then
      export "$name=$dir/${!name}"
    fi
  done
}

# What scripts/run.sh asks of the arguments besides ze-weather's own check of them (ze-weather
# --check, which judges every option, file and device variable). Source this file, then:
#
#   weather_help                       prints ze-weather's --help, read from the text the program is
#                                      built with (tools/app/WeatherHelp.inc), so no build is needed
#   arguments_ask_for OPTION ARG...    true when OPTION is among ARG... before any "--"
#   crash_run_wanted ARG...            true when a crash run goes before the run of ARG...: unless
#                                      ZE_RUN_CRASH_TEST=0, or the run is --headless (it starts no
#                                      services, so none would send the report)

options_sh_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

weather_help() {
  # The file is a C++ raw string literal: its text lies between 'R"help(' and the last line.
  sed -e '1s/^R"help(//' -e '$d' "$options_sh_dir/../../tools/app/WeatherHelp.inc"
}

arguments_ask_for() {
  local wanted=$1
  shift
  while (($#)); do
    [[ $1 == -- ]] && return 1
    [[ $1 == "$wanted" ]] && return 0
    shift
  done
  return 1
}

crash_run_wanted() {
  [[ ${ZE_RUN_CRASH_TEST:-1} != 0 ]] && ! arguments_ask_for --headless "$@"
}
