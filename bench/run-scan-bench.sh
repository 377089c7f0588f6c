#!/usr/bin/env bash
# Builds the benchmark programs, generates their trees in a scratch folder, runs them and
# prints their figures. Run by hand; nothing here is a test.
#   bench/run-scan-bench.sh [--keep] [SCRATCH_PARENT]
# The trees (about 7 GB) go in a new folder under SCRATCH_PARENT (default /tmp), which is
# removed at the end unless --keep is given. The rescans with the digest cache change one
# byte in 5 % of each tree's duplicate candidates, so kept trees differ from fresh ones.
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

echo "== Machine: $(nproc) cores, $(uname -r), $(jdupes -v | head -1)"
status=0

echo "== Duplicates: photo and document tree"
"$bin/make_tree" photos "$scratch/photos" --seed 1
"$bin/bench_duplicates" "$scratch/photos" || status=1

echo "== Rescans with the digest cache: photo tree, unchanged and with 5 % of the candidates changed"
"$bin/bench_duplicates" "$scratch/photos" --rescan 5 || status=1
[ "$keep" -eq 1 ] || rm -rf "$scratch/photos"

echo "== Walk: 200,000 small files in 10,000 folders"
"$bin/make_tree" small "$scratch/small" --seed 2
"$bin/bench_walk" "$scratch/small" || status=1

echo "== Rescans with the digest cache: the same small files"
"$bin/bench_duplicates" "$scratch/small" --rescan 5 || status=1

echo "== Memory: one million records"
"$bin/bench_memory" || status=1

exit "$status"
