# Shared by the scripts that pass ze-weather's options on from another folder than the user's. Source
# it, then:
#
#   absolute_option_paths DIR ARG...   sets the array option_arguments to ARG..., each relative path
#                                      given to --tour, --screens or --ca made absolute from DIR (the
#                                      folder the user typed them in), and screens_option to the last
#                                      --screens value (empty when none); the arguments after "--" are
#                                      places and stay as they are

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
