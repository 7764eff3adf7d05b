#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite, builds and checks
# the Debian packages, then builds the fuzz targets with clang's libFuzzer and
# runs each for a short time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

build=$top/build/ci
"$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVAR_SANITIZE=ON

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure --parallel "$(nproc)" --label-exclude fuzz)

# The Debian packages, built as a user would build them, and their checks.
"$top/scripts/package.sh" "$top/build/package"
"$top/scripts/check-packages.sh" "$top/build/package"

fuzz=$top/build/fuzz
if command -v clang++ >/dev/null 2>&1; then
  cmake -S "$top" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTELVAR_FUZZ=ON
  cmake --build "$fuzz" --target fuzzers --parallel "$(nproc)"
  (cd "$fuzz" && ctest --output-on-failure --parallel "$(nproc)" --label-regex fuzz)
else
  echo "clang++ not found: running the fuzz entry points with the replay driver"
  (cd "$build" && ctest --output-on-failure --label-regex fuzz)
fi
