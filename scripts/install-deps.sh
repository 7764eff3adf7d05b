#!/usr/bin/env bash
# Installs, with apt-get, everything the build, the programs and the tests need
# on a fresh Debian 12 machine. Safe to run again: packages already present are
# left alone and the package lists are refreshed at most once per run.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # fuzzing builds (libFuzzer comes with clang's runtime)
  clang libclang-rt-14-dev
  # database access and the PostgreSQL server the tests start themselves
  libsqlite3-dev sqlite3 libpq-dev postgresql
  # encryption of stored channel passwords
  libssl-dev
  # XML, scripts, HTTP client and server, systemd notification
  libpugixml-dev duktape-dev libcurl4-openssl-dev libmicrohttpd-dev libsystemd-dev
  # tests and benchmarks (libmodbus is the real MODBUS peer of the tests)
  libgtest-dev libgmock-dev libbenchmark-dev libmodbus-dev
  # used by tests: process and socket tools, certificates for the TLS tests
  procps iproute2 openssl
  # window programs and driver dialogs (left out of the build when absent), schedule export;
  # zlib: libxlsxwriter links it, and the export test inflates the workbook's parts
  qt6-base-dev qt6-multimedia-dev libxlsxwriter-dev zlib1g-dev fonts-dejavu-core
  # Debian packages: dpkg-shlibdeps and dpkg-buildflags (dpkg-dev), manual pages from their
  # scdoc sources (scdoc: a 50 kB C program, where pandoc would bring 200 MB of Haskell),
  # and the checks of the packages (lintian, man-db's man and lexgrog, systemd-analyze)
  dpkg-dev scdoc lintian man-db systemd
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

echo "install-deps: installing ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
