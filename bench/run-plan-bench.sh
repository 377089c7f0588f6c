#!/usr/bin/env bash
# Builds bench_plan and runs it over generated trees of small files in a scratch folder:
# duplicate pairs (one kept, the other deleted or recycled), files collected and files
# recycled, every step journalled durably. Run by hand; nothing here is a test.
#   bench/run-plan-bench.sh [--keep] [--runs N] [--pairs N] [--collect N] [--recycle N]
#                           [SCRATCH_PARENT]
# Tree, destination, session folder and Trash share one file system: a new folder under
# SCRATCH_PARENT (default /tmp), removed at the end unless --keep is given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage="usage: $0 [--keep] [--runs N] [--pairs N] [--collect N] [--recycle N] [SCRATCH_PARENT]"
keep=0
parent=/tmp
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --keep) keep=1 ;;
        --runs|--pairs|--collect|--recycle) [ $# -ge 2 ] || { echo "$1 needs a value" >&2; exit 2; }
            extra+=("$1" "$2"); shift ;;
        -*) echo "$usage" >&2; exit 2 ;;
        *) parent="$1" ;;
    esac
    shift
done

# shellcheck source=bench-common.sh
. "$root/bench/bench-common.sh"
bench_build bench_plan
bench_scratch "$parent" fo-plan-bench "$keep" "Scratch"

echo "== Machine: $(nproc) cores, $(uname -r)," \
     "$(findmnt -n -o FSTYPE,SOURCE -T "$scratch" | tr -s ' ') at $scratch"
echo "== Plan run: duplicates deleted and recycled, files collected and recycled"
"$build/bench/bench_plan" "$scratch" "${extra[@]}"
