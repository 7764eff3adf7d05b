#!/usr/bin/env bash
# Installs what is needed, builds the programs and runs the engine on the
# embedded default database (SQLite) in an installation home.
# Usage: scripts/run-engine.sh [home-folder]   (default: ~/.local/share/qarntelvar)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
home=${1:-${TELVAR_HOME:-$HOME/.local/share/qarntelvar}}
"$top/scripts/install-deps.sh"
build=$top/build/release
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVAR_BENCHMARKS=OFF
# The programs, the driver modules and the client library; tests are not needed to run.
targets=(telvarengine telvarservice telvarconfig telvarsend qarnTlvr qx_telvar qx_sms qx_serial qx_modbus)
# The window programs too, when the build has them (Qt found), to run beside this engine.
for program in telvardisplay telvarhistview; do
  if ninja -C "$build" -t query "$program" >/dev/null 2>&1; then targets+=("$program"); fi
done
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
mkdir -p "$home"
export TELVAR_HOME=$home
echo "telvarengine: home $TELVAR_HOME (stop with Ctrl-C or SIGTERM)"
exec "$build/bin/telvarengine"
