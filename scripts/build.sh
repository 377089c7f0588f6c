#!/usr/bin/env bash
# Configures (once) and builds into a build folder.
#   scripts/build.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
if [ ! -f "$build/build.ninja" ] || [ $# -gt 0 ]; then
    cmake -S "$root" -B "$build" -G Ninja -DFO_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
fi
cmake --build "$build"
