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
#   weather_help                       prints ze-weather's --help, read from the text the program is
#                                      built with (tools/app/WeatherHelp.inc), so no build is needed
#   run_arguments_problem ARG...       (ARG... as absolute_option_paths gave them) prints on standard
#                                      output what ze-weather would refuse among them, in its words,
#                                      as far as it can be told without the program: an option its
#                                      --help does not name, an option without its value, a --server
#                                      that is no https://HOST[:PORT] or whose port is not from 1 to
#                                      65535, a --tour or --ca that is no readable file, a --screens
#                                      that is no folder, an empty place, --headless with what needs
#                                      the services; nothing when they are sound
#   device_environment_problem         the same for the device variables: ZE_DEVICE_IDIOM (phone or
#                                      pad), ZE_DEVICE_POSITION (LAT,LON in decimal degrees on the
#                                      globe), ZE_TIME_ZONE (a zone of the tz database),
#                                      ZE_INSTALLED_APPLICATIONS (URL schemes), ZE_DEVICE_PROFILE (a
#                                      readable file holding a JSON object with only the members
#                                      platform/foundation/DeviceProfile.h names, its idiom, position
#                                      and time zone as above; needs jq)
#   resources_problem ARG...           the same for ZE_RESOURCES: a folder, holding the services'
#                                      options unless the run is --headless
#   arguments_ask_for OPTION ARG...    true when OPTION is among ARG... before any "--"
#   crash_run_wanted ARG...            true when a crash run goes before the run of ARG...: unless
#                                      ZE_RUN_CRASH_TEST=0, or the run is --headless (it starts no
#                                      services, so none would send the report)

options_sh_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

weather_help() {
  # The file is a C++ raw string literal: its text lies between 'R"help(' and the last line.
  sed -e '1s/^R"help(//' -e '$d' "$options_sh_dir/../../tools/app/WeatherHelp.inc"
}

# The options ze-weather's --help names, one a line: "--headless", "-h", "--help", the launch
# arguments ("-ZVRDebugEnabled"); each one taking a value is followed by a space and the value's
# name ("--tour FILE").
weather_option_names() {
  local line names
  while IFS= read -r line; do
    [[ $line =~ ^\ \ ((-h,\ )?(-{1,2}[A-Za-z][A-Za-z-]*)(\ [A-Z]+)?) ]] || continue
    names=${BASH_REMATCH[1]}
    if [[ $names == "-h, "* ]]; then
      echo "-h"
      names=${names#-h, }
    fi
    echo "$names"
  done < <(weather_help)
}

run_arguments_problem() {
  local option value names=() with_value=() launch=() name headless=0 crash_test=0 launch_argument=
  while IFS= read -r name; do
    if [[ $name == *" "* ]]; then
      with_value+=("${name%% *}")
      name=${name%% *}
    elif [[ $name != --* && ${#name} -gt 2 ]]; then
      launch+=("$name")
    fi
    names+=("$name")
  done < <(weather_option_names)
  while (($#)); do
    case $1 in
      --)
        shift
        for value in "$@"; do
          if [[ -z $value ]]; then
            echo "a place to search for cannot be empty"
            return 0
          fi
        done
        break ;;
      -*)
        option=$1
        shift
        if ! contains "$option" "${names[@]}"; then
          # A single-dash one may be a launch argument mistyped.
          if [[ ${#option} -gt 2 && $option != --* ]]; then
            local list=
            for name in "${launch[@]}"; do list+="${list:+, }$name"; done
            echo "unknown option $option (the launch arguments the application reads are $list)"
          else
            echo "unknown option $option"
          fi
          return 0
        fi
        case $option in
          --headless) headless=1 ;;
          --crash-test) crash_test=1 ;;
        esac
        if contains "$option" "${launch[@]}" && [[ -z $launch_argument ]]; then
          launch_argument=$option
        fi
        contains "$option" "${with_value[@]}" || continue
        if (($# == 0)) || [[ -z $1 && $option != --server ]]; then
          echo "$option needs a value"
          return 0
        fi
        value=$1
        shift
        if [[ $option == --server ]]; then
          server_problem "$value" && return 0
        elif [[ ($option == --tour || $option == --ca) && ! (-f $value && -r $value) ]]; then
          echo "$option: cannot read $value"
          return 0
        elif [[ $option == --screens && -e $value && ! -d $value ]]; then
          echo "--screens: $value is not a folder"
          return 0
        fi ;;
      '')
        echo "a place to search for cannot be empty"
        return 0 ;;
      *) shift ;;
    esac
  done
  # The services are what --crash-test and the launch arguments are for.
  if ((headless && crash_test)); then
    echo "--crash-test needs the services, which --headless leaves out"
  elif ((headless)) && [[ -n $launch_argument ]]; then
    echo "$launch_argument is read by the services, which --headless leaves out"
  fi
}

# True when WORD is one of the words after it.
contains() {
  local word=$1
  shift
  local each
  for each in "$@"; do
    [[ $each == "$word" ]] && return 0
  done
  return 1
}

# Prints what is wrong with a --server value and succeeds; fails, printing nothing, when it is sound.
server_problem() {
  local value=$1 host rest port
  if [[ ! $value =~ ^https://[^/]+/?$ ]]; then
    echo "--server takes https://HOST[:PORT], not \"$value\""
    return 0
  fi
  host=${value#https://}
  host=${host%/}
  # The port follows the first colon after the host; an IPv6 address keeps its colons in brackets.
  rest=$host
  if [[ $host == \[*\]* ]]; then
    rest=${host#*]}
  fi
  [[ $rest == *:* ]] || return 1
  port=${rest#*:}
  if [[ $port =~ ^0*([0-9]{1,5})$ ]] && ((10#${BASH_REMATCH[1]} >= 1 && 10#${BASH_REMATCH[1]} <= 65535)); then
    return 1
  fi
  echo "--server: the port must be a number from 1 to 65535, not \"$port\""
  return 0
}

# True when TEXT is a plain decimal (sign, digits, one decimal point) from -LIMIT to LIMIT.
decimal_within() {
  local text=$1 limit=$2
  text=${text#"${text%%[![:blank:]]*}"}
  text=${text%"${text##*[![:blank:]]}"}
  [[ $text =~ ^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)$ ]] || return 1
  awk -v x="$text" -v limit="$limit" 'BEGIN { exit !(x + 0 >= -limit && x + 0 <= limit) }'
}

# True when NAME is a time zone the application knows: a zone of the tz database, or a name its
# zone library takes beside them (an offset from GMT, a three-letter legacy name). Without the
# database (scripts/setup.sh installs it) every name passes, left to ze-weather to check.
time_zone_known() {
  local name=$1 zones=/usr/share/zoneinfo
  [[ -d $zones ]] || return 0
  [[ $name =~ ^GMT[+-][0-9]{1,2}(:?[0-9]{2})?$ || $name =~ ^[A-Z]{3}$ ]] && return 0
  [[ $name =~ ^[A-Za-z][A-Za-z0-9_+-]*(/[A-Za-z0-9_+-]+)*$ && -f $zones/$name ]]
}

# The members a device profile may have (platform/foundation/DeviceProfile.cpp refuses any other).
device_profile_members=(idiom model systemName systemVersion screenWidth screenHeight scale preferredLanguages
  timeZone locale multitaskingSupported messageComposerAvailable position installedApplications)

device_environment_problem() {
  local idiom=${ZE_DEVICE_IDIOM-} position=${ZE_DEVICE_POSITION-} profile=${ZE_DEVICE_PROFILE-}
  local zone=${ZE_TIME_ZONE-} scheme member members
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
  if [[ -n $zone ]] && ! time_zone_known "$zone"; then
    echo "ZE_TIME_ZONE: \"$zone\" is no time zone name (such as Europe/Oslo)"
    return 0
  fi
  if [[ -n ${ZE_INSTALLED_APPLICATIONS-} ]]; then
    local schemes
    IFS=, read -r -a schemes <<<"$ZE_INSTALLED_APPLICATIONS"
    for scheme in "${schemes[@]}"; do
      scheme=${scheme#"${scheme%%[![:blank:]]*}"}
      scheme=${scheme%"${scheme##*[![:blank:]]}"}
      if [[ -n $scheme && ! $scheme =~ ^[A-Za-z][A-Za-z0-9+.-]*$ ]]; then
        echo "ZE_INSTALLED_APPLICATIONS: \"$scheme\" is no URL scheme (the applications are named by the schemes they open, comma-separated, such as zepanelapp)"
        return 0
      fi
    done
  fi
  if [[ -n $profile ]]; then
    members=$(printf '"%s",' "${device_profile_members[@]}")
    if [[ ! -f $profile || ! -r $profile ]]; then
      echo "ZE_DEVICE_PROFILE: cannot read $profile"
    elif ! command -v jq >/dev/null; then
      # Without jq the file's contents are left to ze-weather, which says the same before it starts.
      return 0
    elif ! jq -e 'type == "object"' "$profile" >/dev/null 2>&1; then
      echo "ZE_DEVICE_PROFILE $profile: not a JSON object"
    elif member=$(jq -r "keys_unsorted - [${members%,}] | .[0] // empty" "$profile" 2>/dev/null) && [[ -n $member ]]; then
      local list= each
      for each in "${device_profile_members[@]}"; do list+="${list:+, }$each"; done
      echo "ZE_DEVICE_PROFILE $profile: member \"$member\" is unknown (the members are $list)"
    elif ! jq -e '(.idiom // "phone") | . == "phone" or . == "pad"' "$profile" >/dev/null 2>&1; then
      echo "ZE_DEVICE_PROFILE $profile: its idiom is neither \"phone\" nor \"pad\""
    elif ! jq -e '.position == null or (.position | type == "object"
        and (.latitude | type == "number" and . >= -90 and . <= 90)
        and (.longitude | type == "number" and . >= -180 and . <= 180))' "$profile" >/dev/null 2>&1; then
      echo "ZE_DEVICE_PROFILE $profile: its position is not {\"latitude\": LAT, \"longitude\": LON} on the globe"
    elif zone=$(jq -r 'if .timeZone | type == "string" then .timeZone else empty end' "$profile" 2>/dev/null) \
        && [[ -n $zone ]] && ! time_zone_known "$zone"; then
      echo "ZE_DEVICE_PROFILE $profile: its timeZone \"$zone\" is no time zone name (such as Europe/Oslo)"
    fi
  fi
}

resources_problem() {
  local resources=${ZE_RESOURCES-}
  [[ -n $resources ]] || return 0
  if [[ ! -d $resources ]]; then
    echo "the resources folder $resources (named by ZE_RESOURCES) is missing"
  elif ! arguments_ask_for --headless "$@" && [[ ! -f $resources/RavovaService-Info.plist ]]; then
    echo "the resources folder $resources (named by ZE_RESOURCES) holds no RavovaService-Info.plist, the services' options: it is not the application's resources folder"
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
