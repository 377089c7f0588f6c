#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over the engine and the application, using
# the compile commands of build/ (built first when missing). Fails on any finding.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/setup.sh" checks
build="$root/build"
if [ ! -f "$build/compile_commands.json" ]; then
    "$root/scripts/build.sh" "$build"
fi
mapfile -t sources < <(git ls-files 'file_organizer_engine/*.cpp' 'file_organizer/*.cpp')
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "${sources[@]}" |
    xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet >"$log" 2>/dev/null || status=$?
if [ "$status" -ne 0 ]; then
    grep -E 'warning:|error:' "$log" || cat "$log"
    echo "clang-tidy found problems in the sources above."
    exit 1
fi
echo "clang-tidy: no findings in ${#sources[@]} sources."
