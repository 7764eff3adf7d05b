#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh built: their contents
# and control files, lintian, the manual pages, the systemd unit, and the
# programs run from the packages unpacked into a temporary root (engine,
# telvarconfig check, telvarsend). Prints one line per check and a summary.
# Usage: scripts/check-packages.sh [--install] [build-folder]   (default build/package)
# --install also installs qarntelvar on this machine with dpkg and purges it
# again, to rehearse the maintainer scripts (user, home, modes, purge). It
# changes the machine (the system user qarntelvar stays, as Debian leaves
# system users) and needs dpkg's lock, so CI leaves it out.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
install=false
if [ "${1:-}" = "--install" ]; then
  install=true
  shift
fi
build=${1:-$top/build/package}
work=$(mktemp -d)
engine_pid=
cleanup() {
  if [ -n "$engine_pid" ]; then kill -TERM "$engine_pid" 2>/dev/null; wait "$engine_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
# check NAME COMMAND...: runs the command, keeps its output for a failure.
check() {
  local name=$1
  shift
  if "$@" >"$work/$name.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    sed 's/^/     /' "$work/$name.log"
  fi
}

version=$(sed -n 's/^qarntelvar (\(.*\)) .*/\1/p' "$build/packaging/changelog.Debian")
arch=$(dpkg --print-architecture)
server=$build/qarntelvar_${version}_${arch}.deb
gui=$build/qarntelvar-gui_${version}_${arch}.deb

packages_built() {
  while read -r package; do
    [ -n "$package" ] || continue
    local file=$build/${package}_${version}_${arch}.deb
    [ -f "$file" ] || { echo "missing: $file"; return 1; }
  done <"$build/packaging/packages.txt"
}

# Every line of the expected list is in the package's file list.
has_files() {
  local deb=$1 expected=$2
  dpkg-deb -c "$deb" | awk '{ path = $6; for (i = 7; i <= NF; i++) path = path " " $i; print path }' >"$work/files"
  local missing=0
  while read -r entry; do
    [ -n "$entry" ] || continue
    grep -qxF -- "$entry" "$work/files" || { echo "missing in $(basename "$deb"): $entry"; missing=1; }
  done <<<"$expected"
  return $missing
}

server_contents() {
  has_files "$server" "./usr/lib/qarntelvar/telvarengine
./usr/lib/qarntelvar/telvarservice
./usr/lib/qarntelvar/telvarconfig
./usr/lib/qarntelvar/telvarsend
./usr/lib/qarntelvar/libqarnTlvr.so
./usr/lib/qarntelvar/QX_TELVAR.so
./usr/lib/qarntelvar/QX_SMS.so
./usr/lib/qarntelvar/QX_Serial.so
./usr/lib/qarntelvar/QX_MODBUS.so
./usr/bin/telvarconfig -> ../lib/qarntelvar/telvarconfig
./usr/bin/telvarsend -> ../lib/qarntelvar/telvarsend
./usr/sbin/telvarengine -> ../lib/qarntelvar/telvarengine
./usr/sbin/telvarservice -> ../lib/qarntelvar/telvarservice
./usr/include/qarntlvr.h
./lib/systemd/system/qarnTelvar.service
./usr/share/man/man1/telvarconfig.1.gz
./usr/share/man/man1/telvarsend.1.gz
./usr/share/man/man3/qarntlvr.3.gz
./usr/share/man/man8/telvarengine.8.gz
./usr/share/man/man8/telvarservice.8.gz
./usr/share/doc/qarntelvar/copyright
./usr/share/doc/qarntelvar/changelog.Debian.gz
./usr/share/doc/qarntelvar/examples/local-scripts/site.conf
./usr/share/doc/qarntelvar/examples/serial-panel-sms/site.conf
./usr/share/doc/qarntelvar/examples/modbus-tank-siren/site.conf
./usr/share/doc/qarntelvar/examples/site-to-central/central.conf" || return 1
  # A server does not pull the window programs' libraries.
  if dpkg-deb -c "$server" | grep -E 'telvardisplay|telvareditor|telvarhistview|_dialogs\.so'; then
    echo "window programs in the server package"
    return 1
  fi
}

server_control() {
  dpkg-deb -I "$server" >"$work/info" || return 1
  cat "$work/info"
  for script in postinst prerm postrm; do
    grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script +#!/bin/sh" "$work/info" || { echo "no executable $script"; return 1; }
    dpkg-deb --ctrl-tarfile "$server" | tar -xO "./$script" >"$work/$script" && sh -n "$work/$script" || return 1
  done
  local depends
  depends=$(dpkg-deb -f "$server" Depends)
  [[ $depends == *adduser* ]] || { echo "Depends lacks adduser: $depends"; return 1; }
  if [[ $depends == *libqt* || $depends == *qt6* ]]; then
    echo "the server package depends on Qt: $depends"
    return 1
  fi
}

gui_package() {
  [ -f "$gui" ] || { echo "no window programs in this build: qarntelvar-gui not built"; return 0; }
  has_files "$gui" "./usr/lib/qarntelvar/telvardisplay
./usr/lib/qarntelvar/error.wav
./usr/lib/qarntelvar/warning.wav
./usr/lib/qarntelvar/hint.wav
./usr/bin/telvardisplay -> ../lib/qarntelvar/telvardisplay
./usr/share/man/man1/telvardisplay.1.gz
./usr/lib/qarntelvar/telvarhistview
./usr/lib/qarntelvar/telvarhistview.css
./usr/bin/telvarhistview -> ../lib/qarntelvar/telvarhistview
./usr/share/man/man1/telvarhistview.1.gz
./usr/lib/qarntelvar/telvareditor
./usr/bin/telvareditor -> ../lib/qarntelvar/telvareditor
./usr/share/man/man1/telvareditor.1.gz
./usr/lib/qarntelvar/QX_TELVAR_dialogs.so
./usr/lib/qarntelvar/QX_SMS_dialogs.so
./usr/lib/qarntelvar/QX_Serial_dialogs.so
./usr/lib/qarntelvar/QX_MODBUS_dialogs.so" || return 1
  local depends
  depends=$(dpkg-deb -f "$gui" Depends)
  [[ $depends == *"qarntelvar (= $version)"* ]] || { echo "Depends: $depends"; return 1; }
  # Its files are the window programs with their style sheets, the display's
  # default alarm sounds, their links and pages, the dialog companions.
  dpkg-deb -c "$gui" | awk '{ print $6 }' | grep -vE '^\./(usr/(lib/qarntelvar/(telvar[a-z]+(\.css)?|QX_[A-Za-z]+_dialogs\.so|(error|warning|hint)\.wav)|bin/telvar[a-z]+|share/man/man1/telvar[a-z]+\.1\.gz|share/doc/qarntelvar-gui/.*|share/lintian/overrides/qarntelvar-gui)|.*/)$' &&
    { echo "unexpected files above"; return 1; }
  return 0
}

lintian_clean() {
  local debs=("$server")
  [ -f "$gui" ] && debs+=("$gui")
  lintian --fail-on error,warning --no-tag-display-limit "${debs[@]}"
}

unpack() {
  mkdir -p "$work/root"
  for deb in "$build"/*_"${version}"_"${arch}".deb; do dpkg-deb -x "$deb" "$work/root" || return 1; done
}

manual_pages() {
  local bad=0
  for page in "$work"/root/usr/share/man/man*/*.gz; do
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$(basename "$page"): $warnings"; bad=1; }
    lexgrog "$page" || bad=1
  done
  # Every command in bin/ and sbin/ has its page.
  for command in "$work"/root/usr/bin/* "$work"/root/usr/sbin/*; do
    ls "$work"/root/usr/share/man/man[18]/"$(basename "$command")".[18].gz >/dev/null 2>&1 ||
      { echo "no manual page for $(basename "$command")"; bad=1; }
  done
  return $bad
}

systemd_unit() {
  local unit=$work/root/lib/systemd/system/qarnTelvar.service
  cat "$unit"
  grep -qx 'ExecStart="/usr/lib/qarntelvar/telvarservice"' "$unit" || return 1
  grep -qx 'User=qarntelvar' "$unit" || return 1
  grep -qx 'ReadWritePaths="/var/lib/qarntelvar"' "$unit" || return 1
  # The unit names its program by its installed path: verify it in the root,
  # beside the system's own units that it refers to.
  cp -rn /lib/systemd/system/. "$work/root/lib/systemd/system/" || return 1
  systemd-analyze verify --root="$work/root" /lib/systemd/system/qarnTelvar.service
}

# The packaged programs, unpacked, on a home of their own.
run_unpacked() {
  local programs=$work/root/usr/lib/qarntelvar home=$work/home
  mkdir -p "$home/database"
  export TELVAR_HOME=$home
  "$programs/telvarconfig" --help | grep -q '/var/lib/qarntelvar' || { echo "no default home compiled in"; return 1; }
  "$programs/telvarconfig" import "$work/root/usr/share/doc/qarntelvar/examples/local-scripts/site.conf" || return 1
  "$programs/telvarconfig" check || return 1
  "$programs/telvarconfig" machine-set Version 5.0 || return 1
  "$programs/telvarengine" &
  engine_pid=$!
  local number=
  for _ in $(seq 1 300); do
    if number=$("$programs/telvarsend" -a backup -s nightly error "unpacked and running" 2>/dev/null); then break; fi
    sleep 0.1
  done
  [ -n "$number" ] || { echo "telvarsend never reached the engine"; return 1; }
  echo "raised $number"
  "$programs/telvarsend" -a backup solved "$number" || return 1
  kill -TERM "$engine_pid"
  wait "$engine_pid"
  local status=$?
  engine_pid=
  [ $status -eq 0 ] || { echo "engine ended with $status"; return 1; }
}

# The maintainer scripts for real: install, what postinst made, purge.
install_and_purge() {
  if dpkg-query -W -f='${Status}' qarntelvar 2>/dev/null | grep -q installed; then
    echo "qarntelvar is installed here already: not touched"
    return 1
  fi
  dpkg -i "$server" || return 1
  getent passwd qarntelvar && getent group qarntelvar || return 1
  stat -c '%n %U:%G %a' /var/lib/qarntelvar /var/lib/qarntelvar/database /var/lib/qarntelvar/machine.ini
  [ "$(stat -c '%U:%G %a' /var/lib/qarntelvar)" = "qarntelvar:qarntelvar 750" ] || return 1
  [ "$(stat -c '%U:%G %a' /var/lib/qarntelvar/machine.ini)" = "qarntelvar:qarntelvar 600" ] || return 1
  grep -qx 'Version=5.0' /var/lib/qarntelvar/machine.ini || return 1
  telvarconfig --help | grep -q /var/lib/qarntelvar || return 1
  dpkg --purge qarntelvar || return 1
  [ ! -e /var/lib/qarntelvar ] || { echo "purge left the home"; return 1; }
}

check packages_built packages_built
check server_contents server_contents
check server_control server_control
check gui_package gui_package
check lintian lintian_clean
check unpack unpack
check manual_pages manual_pages
check systemd_unit systemd_unit
check run_unpacked run_unpacked
if $install; then check install_and_purge install_and_purge; fi

echo "package checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
