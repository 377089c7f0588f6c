# Sourced by the bench/run-*.sh scripts: the build and the scratch folder they share.
# Expects `root` (the repository) to be set.

# Builds everything into $root/build, or only the given programs when the full build
# fails; sets `build` and `bin`.
bench_build() {
    build="$root/build"
    bin="$build/bench"
    mkdir -p "$build"
    if ! "$root/scripts/build.sh" "$build" >"$build/bench-build.log" 2>&1; then
        echo "The full build failed (see $build/bench-build.log); building the benchmarks alone." >&2
        cmake --build "$build" --target "$@"
    fi
}

# Makes a new folder under PARENT named PREFIX.XXXXXX and sets `scratch`; it is removed at
# exit unless KEEP is 1, then its path is printed after WHAT.
bench_scratch() {
    local parent="$1" prefix="$2"
    bench_keep="$3"
    bench_kept_what="$4"
    mkdir -p "$parent"
    scratch="$(mktemp -d "$parent/$prefix.XXXXXX")"
    trap bench_cleanup EXIT
}

# shellcheck disable=SC2317 # called by the trap
bench_cleanup() {
    if [ "$bench_keep" -eq 1 ]; then
        echo "$bench_kept_what kept in $scratch"
    else
        rm -rf "$scratch"
    fi
}
