#!/usr/bin/env bash
# Builds the benchmark programs, generates their trees in a scratch folder, runs them and
# prints their figures. Run by hand; nothing here is a test.
#   bench/run-scan-bench.sh [--keep] [--cores LIST]... [SCRATCH_PARENT]
# The trees (about 7 GB) go in a new folder under SCRATCH_PARENT (default /tmp), which is
# removed at the end unless --keep is given. The rescans with the digest cache change one
# byte in 5 % of each tree's duplicate candidates, so kept trees differ from fresh ones.
# Every comparison with jdupes runs pinned (taskset) to each LIST of cores in turn, ours
# and the peer on the same cores; the default is 6 cores (0-5) and then 2 (0-1). The
# rescans, the walk and the memory figures run on the first LIST.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

keep=0
parent=/tmp
core_sets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --keep) keep=1 ;;
        --cores) [ $# -ge 2 ] || { echo "--cores needs a list of cores (for taskset -c)" >&2; exit 2; }
            core_sets+=("$2"); shift ;;
        -*) echo "usage: $0 [--keep] [--cores LIST]... [SCRATCH_PARENT]" >&2; exit 2 ;;
        *) parent="$1" ;;
    esac
    shift
done
if [ ${#core_sets[@]} -eq 0 ]; then
    core_sets=(0-5 0-1)
fi
for cores in "${core_sets[@]}"; do
    taskset -c "$cores" true 2>/dev/null || { echo "cannot run on cores $cores" >&2; exit 2; }
done
pinned() {
    taskset -c "$1" "${@:2}"
}

# jdupes is the peer the duplicate finder is measured against.
if ! dpkg-query -W -f='${Status}' jdupes 2>/dev/null | grep -q 'install ok installed'; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: jdupes"
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends jdupes
fi

# shellcheck source=bench-common.sh
. "$root/bench/bench-common.sh"
bench_build make_tree bench_duplicates bench_walk bench_memory
bench_scratch "$parent" fo-bench "$keep" "Trees"

echo "== Machine: $(nproc) cores, $(uname -r), $(jdupes -v | head -1), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "   (a load near or above the cores means the figures are noisy)"
status=0
first="${core_sets[0]}"

echo "== Duplicates: photo and document tree"
"$bin/make_tree" photos "$scratch/photos" --seed 1
for cores in "${core_sets[@]}"; do
    echo "-- pinned to cores $cores"
    pinned "$cores" "$bin/bench_duplicates" "$scratch/photos" || status=1
done

echo "== Memory of a real scan and duplicate pass: photo tree (cores $first)"
pinned "$first" "$bin/bench_duplicates" "$scratch/photos" --memory || status=1

echo "-- the walk, photo tree (cores $first)"
pinned "$first" "$bin/bench_walk" "$scratch/photos" || status=1

echo "== Rescans with the digest cache: photo tree, unchanged and with 5 % of the candidates changed (cores $first)"
pinned "$first" "$bin/bench_duplicates" "$scratch/photos" --rescan 5 || status=1
[ "$keep" -eq 1 ] || rm -rf "$scratch/photos"

echo "== Many small files: 200,000 in 10,000 folders, 10 % of the wanted ones copies"
"$bin/make_tree" small "$scratch/small" --seed 2 --copies-percent 10
echo "-- the walk (cores $first)"
pinned "$first" "$bin/bench_walk" "$scratch/small" || status=1
for cores in "${core_sets[@]}"; do
    echo "-- duplicates, pinned to cores $cores"
    pinned "$cores" "$bin/bench_duplicates" "$scratch/small" || status=1
done

echo "== Memory of a real scan and duplicate pass: the small files (cores $first)"
pinned "$first" "$bin/bench_duplicates" "$scratch/small" --memory || status=1

echo "== Rescans with the digest cache: the same small files (cores $first)"
pinned "$first" "$bin/bench_duplicates" "$scratch/small" --rescan 5 || status=1

echo "== Memory: one million synthetic records"
"$bin/bench_memory" || status=1

exit "$status"
