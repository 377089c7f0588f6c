#!/usr/bin/env bash
# Builds the window benchmark, generates its tree (FILES small files with wanted extensions
# among FILES / 0.8, in FILES / 20 folders, 5% of them renamed copies) in a scratch folder,
# drives the real main window offscreen over it and prints the figures. Run by hand;
# nothing here is a test.
#   bench/run-window-bench.sh [--files N] [--runs N] [--protected N] [--keep] [SCRATCH_PARENT]
# --files defaults to 200,000 (10,000 folders, about 1 GB on disk); 1,000,000 makes 50,000
# folders and about 5 GB. --runs N runs the benchmark N times over the same tree, each with
# per-user folders of its own (so each first scan starts without a digest cache). The tree
# goes in a new folder under SCRATCH_PARENT (default /tmp), which also holds the per-user
# folders of the runs; it is removed at the end unless --keep is given. --protected N protects
# the tree's first N top folders (see bench_window).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
    echo "usage: $0 [--files N] [--runs N] [--protected N] [--keep] [SCRATCH_PARENT]" >&2
    exit 2
}

keep=0
files=200000
runs=1
protected=0
parent=/tmp
while [ $# -gt 0 ]; do
    case "$1" in
        --keep) keep=1 ;;
        --files | --runs)
            [ $# -ge 2 ] || usage
            case "$2" in '' | *[!0-9]*) usage ;; esac
            [ "$2" -gt 0 ] || usage
            if [ "$1" = --files ]; then files="$2"; else runs="$2"; fi
            shift
            ;;
        --protected)
            [ $# -ge 2 ] || usage
            case "$2" in '' | *[!0-9]*) usage ;; esac
            protected="$2"
            shift
            ;;
        -*) usage ;;
        *) parent="$1" ;;
    esac
    shift
done
[ "$files" -ge 20 ] || usage

# shellcheck source=bench-common.sh
. "$root/bench/bench-common.sh"
bench_build make_tree bench_window
bench_scratch "$parent" fo-window-bench "$keep" "Tree and sessions"

echo "== Machine: $(nproc) cores, $(uname -r)"
# 80% of the files have wanted extensions, so FILES of them match.
"$bin/make_tree" small "$scratch/tree" --seed 3 --files $((files * 5 / 4)) \
    --folders $((files / 20)) --max-size 2048 --wanted-percent 80 --copies-percent 5
# A cold page cache is not what is measured here: read the tree once.
find "$scratch/tree" -type f -print0 | xargs -0 -P "$(nproc)" -n 2000 cat >/dev/null

status=0
for run in $(seq 1 "$runs"); do
    [ "$runs" -eq 1 ] || echo "== Run $run of $runs"
    QT_QPA_PLATFORM=offscreen "$bin/bench_window" "$scratch/tree" "$scratch/user$run" \
        --protected "$protected" || status=$?
done
exit "$status"
