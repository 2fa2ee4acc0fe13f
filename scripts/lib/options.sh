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

# What scripts/run.sh checks before it builds or starts anything. Source this file, then:
#
#   run_arguments_problem ARG...       (ARG... as absolute_option_paths gave them) prints on standard
#                                      output what is wrong with the values among ze-weather's options
#                                      that can be told without the program: an option without its
#                                      value, a --server that is no https://HOST[:PORT], a --tour or
#                                      --ca that is no readable file, a --screens that is no folder;
#                                      nothing when they are sound. Option names are ze-weather's to
#                                      know (its front end refuses the others).
#   device_environment_problem         the same for the device variables: ZE_DEVICE_IDIOM (phone or
#                                      pad), ZE_DEVICE_POSITION (LAT,LON in decimal degrees on the
#                                      globe), ZE_DEVICE_PROFILE (a readable file holding a JSON
#                                      object, its idiom and position as above; needs jq)
#   arguments_ask_for OPTION ARG...    true when OPTION is among ARG... before any "--"
#   crash_run_wanted ARG...            true when a crash run goes before the run of ARG...: unless
#                                      ZE_RUN_CRASH_TEST=0, or the run is --headless (it starts no
#                                      services, so none would send the report)

run_arguments_problem() {
  local option value
  while (($#)); do
    case $1 in
      --) return 0 ;;
      --server|--tour|--ca|--screens)
        option=$1
        if (($# < 2)) || [[ -z $2 ]]; then
          echo "$option needs a value"
          return 0
        fi
        value=$2
        shift 2
        if [[ $option == --server && ! $value =~ ^https://[^/]+/?$ ]]; then
          echo "--server takes https://HOST[:PORT], not \"$value\""
          return 0
        elif [[ ($option == --tour || $option == --ca) && ! (-f $value && -r $value) ]]; then
          echo "$option: cannot read $value"
          return 0
        elif [[ $option == --screens && -e $value && ! -d $value ]]; then
          echo "--screens: $value is not a folder"
          return 0
        fi ;;
      *) shift ;;
    esac
  done
}

# True when TEXT is a plain decimal (sign, digits, one decimal point) from -LIMIT to LIMIT.
decimal_within() {
  local text=$1 limit=$2
  text=${text#"${text%%[![:blank:]]*}"}
  text=${text%"${text##*[![:blank:]]}"}
  [[ $text =~ ^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)$ ]] || return 1
  awk -v x="$text" -v limit="$limit" 'BEGIN { exit !(x + 0 >= -limit && x + 0 <= limit) }'
}

device_environment_problem() {
  local idiom=${ZE_DEVICE_IDIOM-} position=${ZE_DEVICE_POSITION-} profile=${ZE_DEVICE_PROFILE-}
  if [[ -n $idiom && $idiom != phone && $idiom != pad ]]; then
    echo "ZE_DEVICE_IDIOM: \"$idiom\" is no idiom (phone or pad)"
    return 0
  fi
  if [[ -n $position ]]; then
    if [[ $position != *,* ]] || ! decimal_within "${position%%,*}" 90 || ! decimal_within "${position#*,}" 180; then
      echo "ZE_DEVICE_POSITION: \"$position\" is not LAT,LON in decimal degrees on the globe (such as 59.91,10.75)"
      return 0
    fi
  fi
  if [[ -n $profile ]]; then
    if [[ ! -f $profile || ! -r $profile ]]; then
      echo "ZE_DEVICE_PROFILE: cannot read $profile"
    elif ! command -v jq >/dev/null; then
      # Without jq the file's contents are left to ze-weather, which says the same before it starts.
      return 0
    elif ! jq -e 'type == "object"' "$profile" >/dev/null 2>&1; then
      echo "ZE_DEVICE_PROFILE $profile: not a JSON object"
    elif ! jq -e '(.idiom // "phone") | . == "phone" or . == "pad"' "$profile" >/dev/null 2>&1; then
      echo "ZE_DEVICE_PROFILE $profile: its idiom is neither \"phone\" nor \"pad\""
    elif ! jq -e '.position == null or (.position | type == "object"
        and (.latitude | type == "number" and . >= -90 and . <= 90)
        and (.longitude | type == "number" and . >= -180 and . <= 180))' "$profile" >/dev/null 2>&1; then
      echo "ZE_DEVICE_PROFILE $profile: its position is not {\"latitude\": LAT, \"longitude\": LON} on the globe"
    fi
  fi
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
