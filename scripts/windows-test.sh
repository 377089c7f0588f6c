#!/usr/bin/env bash
# Cross-builds the engine and its tests for Windows with MinGW-w64 and runs them under wine,
# with the program's Windows resources (compiled by x86_64-w64-mingw32-windres into a test
# program that reads them back), and checks that the Qt layer's Windows code compiles.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-windows"
"$root/scripts/setup.sh" windows
"$root/scripts/build.sh" "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DFO_BUILD_APP=OFF

# Debian has no Qt for MinGW: every source of file_organizer/ is compiled syntax-only for
# Windows against Debian's own Qt headers, with the moc headers of a Linux configure.
host="$build/qt-host"
cmake -S "$root" -B "$host" -G Ninja -DFO_WARNINGS_AS_ERRORS=ON -DFO_BUILD_TESTS=OFF \
    -DFO_BUILD_BENCH=OFF >/dev/null
cmake --build "$host" --target file_organizer_app_autogen file_organizer_autogen >/dev/null
cmake -DLINUX_COMMANDS="$host/compile_commands.json" -DWINDOWS_COMMANDS="$build/compile_commands.json" \
    -DSOURCES="$root/file_organizer" -DOUT="$build/qt-syntax" \
    -P "$root/cmake/windows_syntax_check.cmake"
find "$build/qt-syntax" -name '*.rsp' -printf '@%p\0' |
    xargs -0 -P "${CMAKE_BUILD_PARALLEL_LEVEL:-8}" -n 1 x86_64-w64-mingw32-g++-posix
echo "Qt sources for Windows: $(find "$build/qt-syntax" -name '*.rsp' | wc -l) files parse"

# Start the wine session with its output going nowhere: its helper processes outlive the
# first program and would otherwise hold ctest's output pipe open.
"$root/scripts/wine-run" --start
trap '"$root/scripts/wine-run" --stop' EXIT
ctest --test-dir "$build" --output-on-failure
