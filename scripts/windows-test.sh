#!/usr/bin/env bash
# Cross-builds the engine and its tests for Windows with MinGW-w64 and runs them under wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-windows"
"$root/scripts/setup.sh" windows
"$root/scripts/build.sh" "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DFO_BUILD_APP=OFF
# Start the wine session with its output going nowhere: its helper processes outlive the
# first program and would otherwise hold ctest's output pipe open.
"$root/scripts/wine-run" --start
trap '"$root/scripts/wine-run" --stop' EXIT
ctest --test-dir "$build" --output-on-failure
