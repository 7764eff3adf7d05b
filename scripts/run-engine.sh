#!/usr/bin/env bash
# Installs what is needed, builds the programs and runs the engine on the
# embedded default database (SQLite) in an installation home.
# Usage: scripts/run-engine.sh [home-folder]   (default: ~/.local/share/qarntelvar)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
home=${1:-${TELVAR_HOME:-$HOME/.local/share/qarntelvar}}
"$top/scripts/install-deps.sh"
build=$top/build/release
"$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVAR_BENCHMARKS=OFF
mkdir -p "$home"
export TELVAR_HOME=$home
echo "telvarengine: home $TELVAR_HOME (stop with Ctrl-C or SIGTERM)"
exec "$build/bin/telvarengine"
