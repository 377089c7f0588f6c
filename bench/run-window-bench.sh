#!/usr/bin/env bash
# Builds the window benchmark, generates its tree (200,000 small files with wanted
# extensions among 250,000, in 10,000 folders, 5% of them renamed copies) in a scratch
# folder, drives the real main window offscreen over it and prints the figures. Run by
# hand; nothing here is a test.
#   bench/run-window-bench.sh [--keep] [SCRATCH_PARENT]
# The tree (about 1 GB on disk) goes in a new folder under SCRATCH_PARENT (default /tmp),
# which also holds the per-user folders of the run; it is removed at the end unless --keep
# is given.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

keep=0
parent=/tmp
for argument in "$@"; do
    case "$argument" in
        --keep) keep=1 ;;
        -*) echo "usage: $0 [--keep] [SCRATCH_PARENT]" >&2; exit 2 ;;
        *) parent="$argument" ;;
    esac
done

# shellcheck source=bench-common.sh
. "$root/bench/bench-common.sh"
bench_build make_tree bench_window
bench_scratch "$parent" fo-window-bench "$keep" "Tree and session"

echo "== Machine: $(nproc) cores, $(uname -r)"
"$bin/make_tree" small "$scratch/tree" --seed 3 --files 250000 --folders 10000 \
    --max-size 2048 --wanted-percent 80 --copies-percent 5
# A cold page cache is not what is measured here: read the tree once.
find "$scratch/tree" -type f -print0 | xargs -0 -P "$(nproc)" -n 2000 cat >/dev/null

status=0
QT_QPA_PLATFORM=offscreen "$bin/bench_window" "$scratch/tree" "$scratch/user" || status=$?
exit "$status"
