#!/usr/bin/env bash
# Builds crash_stress (when needed) and runs it: N plan runs (default 100) killed with
# SIGKILL at random moments, each followed by a rerun; it fails when a file's content is
# lost, a copy under its final name differs from its source, a journal or summary does not
# parse, or a rerun fails.
#   bench/run-crash-test.sh [--small-tree] [--seed S] [--keep] [--fail-on-leftovers]
#                           [--scratch PARENT] [N]
# Tree, destination, Trash and session folders share one scratch folder under PARENT
# (default /tmp), removed at the end unless --keep is given or a violation was found.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage="usage: $0 [--small-tree] [--seed S] [--keep] [--fail-on-leftovers] [--scratch PARENT] [N]"
kills=100
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --small-tree|--keep|--fail-on-leftovers) extra+=("$1") ;;
        --seed|--scratch) [ $# -ge 2 ] || { echo "$1 needs a value" >&2; exit 2; }
            extra+=("$1" "$2"); shift ;;
        [0-9]*) kills="$1" ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
    shift
done

build="$root/build"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DFO_WARNINGS_AS_ERRORS=ON >/dev/null
fi
cmake --build "$build" --target crash_stress

echo "== Crash stress: $kills killed plan runs, each with a rerun"
"$build/bench/crash_stress" --kills "$kills" "${extra[@]}"
