#!/usr/bin/env bash
# The Windows leg: cross-builds the whole program for 64-bit Windows with MinGW-w64 against a
# Qt built from Debian's source packages (scripts/build-qt-mingw.sh, built once and cached),
# runs the engine tests, the resource test and the window tests under wine, packs the
# portable ZIP and the NSIS installer (cpack), then installs the program silently under
# wine, starts it, waits for its window and uninstalls it (scripts/windows-installer-test.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-windows"
"$root/scripts/setup.sh" windows
cores="$(nproc)"
# Others build on the same machine: at most 8 compilers at once.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$((cores < 8 ? cores : 8))}"
export FO_QT_JOBS="${FO_QT_JOBS:-$CMAKE_BUILD_PARALLEL_LEVEL}"

qt="$("$root/scripts/build-qt-mingw.sh" | tail -n 1)"
echo "Qt for MinGW: $qt"
"$root/scripts/build.sh" "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DFO_BUILD_APP=ON \
    -DFO_QT_MINGW="$qt" -DCMAKE_PREFIX_PATH="$qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake

# Start the wine session with its output going nowhere: its helper processes outlive the
# first program and would otherwise hold ctest's output pipe open.
"$root/scripts/wine-run" --start
trap '"$root/scripts/wine-run" --stop' EXIT
ctest --test-dir "$build" --output-on-failure

rm -rf "$build/packages"
(cd "$build" && cpack -B "$build/packages" >"$build/cpack.log") ||
    { cat "$build/cpack.log" >&2; exit 1; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
echo "Portable folder: $build/packages/FileOrganizer-$version-win64.zip"
echo "Installer: $build/packages/FileOrganizer-$version-win64.exe"
"$root/scripts/windows-installer-test.sh" "$build/packages/FileOrganizer-$version-win64.exe"
