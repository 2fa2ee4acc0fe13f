#!/usr/bin/env bash
# Installs the Debian packages the project builds and runs with. Packages already present are skipped,
# and the package lists are refreshed only when something has to be installed, so a second run is quick.
#
#   scripts/setup.sh          installs what is missing (the other scripts run it first)
#   scripts/setup.sh --help   this text
set -euo pipefail

if (($#)); then
  case $1 in
    -h|--help) sed -n '2,/^set /p' "$0" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "setup: unknown argument '$1' (it takes none; see --help)" >&2; exit 2 ;;
  esac
fi

packages=(
  # toolchain and test frameworks
  g++ cmake ninja-build pkg-config ccache git mold
  # /usr/bin/time, curl and jq, for the whole-process measurement in bench/app
  time curl jq
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  zlib1g-dev libdeflate-dev libsqlite3-dev libssl-dev openssl libexpat1-dev libicu-dev libcurl4-openssl-dev
  libprotobuf-dev protobuf-compiler nlohmann-json3-dev libplist-dev uuid-dev libfarmhash-dev
  # elfutils: symbol tables and debug information of crashed images, read at the next launch
  libdw-dev
  # the C library's debug file under /usr/lib/debug: its own functions keep their names in crash reports
  libc6-dbg
  libcairo2-dev libpng-dev libpango1.0-dev librsvg2-dev fonts-liberation2 libcpp-httplib-dev
  # time zone data for ICU and the C library; every locale, so number tests can switch to a decimal comma
  tzdata locales-all
)

# One query for them all: the scripts run this before each build, so a run with nothing to install
# costs one process, not one a package.
declare -A installed=()
while read -r name status; do
  if [[ $status == "install ok installed" ]]; then
    installed[${name%%:*}]=1
  fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [[ -n ${installed[$p]:-} ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
