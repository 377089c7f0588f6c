#!/usr/bin/env bash
# Builds bench_collect, runs it over a generated tree of about 2 GB in a scratch folder
# and prints its figures against rsync -a --fsync + sha256sum -c of the same files (the
# copies dropped from the page cache before the check, so that it reads from the device as
# collection's does), with the ratio and its goal. Run by hand; nothing here is a test.
#   bench/run-collect-bench.sh [--keep] [--caches warm|drop] [--runs N] [--sides all|collect]
#                              [SCRATCH_PARENT]
# Source and copies share one file system: a new folder under SCRATCH_PARENT (default
# /tmp), removed at the end unless --keep is given. --caches drop needs root.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

keep=0
parent=/tmp
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --keep) keep=1 ;;
        --caches|--runs|--sides) [ $# -ge 2 ] || { echo "$1 needs a value" >&2; exit 2; }
            extra+=("$1" "$2"); shift ;;
        -*) echo "usage: $0 [--keep] [--caches warm|drop] [--runs N] [--sides all|collect]" \
                 "[SCRATCH_PARENT]" >&2
            exit 2 ;;
        *) parent="$1" ;;
    esac
    shift
done

# rsync is the peer's copy.
if ! command -v rsync >/dev/null; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: rsync"
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends rsync
fi

# shellcheck source=bench-common.sh
. "$root/bench/bench-common.sh"
bench_build bench_collect
bench_scratch "$parent" fo-collect-bench "$keep" "Scratch"

echo "== Machine: $(nproc) cores, $(uname -r), $(findmnt -n -o FSTYPE -T "$scratch") at $scratch," \
     "$(sha256sum --version | head -1), $(rsync --version | head -1)"
echo "== Collection: 2 GB into an empty destination, against rsync -a --fsync + sha256sum -c"
"$build/bench/bench_collect" "$scratch" "${extra[@]}"
