#!/usr/bin/env bash
# Builds the Debian packages into a build folder (default build/package):
# qarntelvar (engine, driver modules, service, tools, client library) and,
# when Qt is there and the window programs are built, qarntelvar-gui.
# Usage: scripts/package.sh [build-folder] [extra cmake arguments...]
# The packages are listed at the end; install them with
#   sudo apt install ./build/package/qarntelvar_*.deb
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/package}
shift || true
"$top/scripts/install-deps.sh"

# Debian's build flags (hardening: PIE, stack protector, fortified functions,
# read-only relocations bound at start), as every Debian package is built.
cflags="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CFLAGS=$cflags CXXFLAGS=$cxxflags LDFLAGS=$ldflags \
  cmake -S "$top" -B "$build" -G Ninja "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DTELVAR_PACKAGE=ON \
    -DTELVAR_BENCHMARKS=OFF -DBUILD_TESTING=OFF "$@"
# Only what the packages hold: programs, modules, library, pages, unit.
cmake --build "$build" --target installables --parallel "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB > cpack.log) || { cat "$build/cpack.log"; exit 1; }
ls -1 "$build"/*.deb
