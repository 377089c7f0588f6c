#!/usr/bin/env bash
# Races file-organizer-cli's duplicate finding against jdupes, rdfind, fdupes and rmlint,
# each as a whole process over the same trees, checks that every tool reports the same
# groups and prints the ratios of their times. Run by hand; nothing here is a test.
#   bench/run-race.sh [--keep] [--cores LIST]... [--pairs N] [--trees LIST] [--peers LIST]
#                     [--photo-files N] [--photo-mb N] [--small-files N] [--system-dir DIR]...
#                     [--cli PATH] [SCRATCH_PARENT]
# The trees go in a new folder under SCRATCH_PARENT (default /tmp), removed at the end
# unless --keep is given:
#   photos  make_tree photos: --photo-files (default 2,000; full size 20,000) files of
#           --photo-mb MiB in all (default 640; full size 6144, 6.4 GB), with decoys;
#   small   make_tree small: --small-files (default 50,000; full size 500,000) files of
#           0-8 KB, 10 % of the wanted ones copies;
#   system  a copy of each --system-dir (default /usr/share/doc and /usr/include).
# Every tool sees the same files: links are removed (a copy keeps none of the originals'
# hard links), empty files are removed (the peers disagree on whether they are duplicates:
# rdfind and rmlint never group them, jdupes only with -z), and a file without an extension
# our scan can be given (see file_extension) gets ".none" appended; ours is given every
# extension the tree holds. Each tool's groups are compared with ours as sets of sets of
# paths after every run; a mismatch is printed and fails the script.
# Timing: the page cache is warm (one untimed run of every tool reads the tree first); then
# for every LIST of cores (taskset -c; default 0-5, then 0-1) and every peer, N pairs
# (default 5) of ours and the peer, which goes first alternating. Ours gets a new empty data
# folder (XDG_DATA_HOME) per run, so its digest cache never helps; the rescans with the
# cache (unchanged, and with 5 % of the files touched) are timed apart on the first LIST.
# --cli defaults to file-organizer-cli under the build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

keep=0
parent=/tmp
core_sets=()
pairs=5
trees="photos,small,system"
peers="jdupes,rdfind,fdupes,rmlint"
photo_files=2000
photo_mb=640
small_files=50000
system_dirs=()
cli=""
usage="usage: $0 [--keep] [--cores LIST]... [--pairs N] [--trees photos,small,system]
       [--peers jdupes,rdfind,fdupes,rmlint] [--photo-files N] [--photo-mb N] [--small-files N]
       [--system-dir DIR]... [--cli PATH] [SCRATCH_PARENT]"
while [ $# -gt 0 ]; do
    case "$1" in
        --keep) keep=1 ;;
        --cores|--pairs|--trees|--peers|--photo-files|--photo-mb|--small-files|--system-dir|--cli)
            [ $# -ge 2 ] || { echo "$1 needs a value" >&2; exit 2; }
            case "$1" in
                --cores) core_sets+=("$2") ;;
                --pairs) pairs="$2" ;;
                --trees) trees="$2" ;;
                --peers) peers="$2" ;;
                --photo-files) photo_files="$2" ;;
                --photo-mb) photo_mb="$2" ;;
                --small-files) small_files="$2" ;;
                --system-dir) system_dirs+=("$2") ;;
                --cli) cli="$2" ;;
            esac
            shift ;;
        -*) echo "$usage" >&2; exit 2 ;;
        *) parent="$1" ;;
    esac
    shift
done
for number in "$pairs" "$photo_files" "$photo_mb" "$small_files"; do
    [[ "$number" =~ ^[1-9][0-9]*$ ]] || { echo "not a positive number: $number" >&2; exit 2; }
done
[ ${#core_sets[@]} -gt 0 ] || core_sets=(0-5 0-1)
[ ${#system_dirs[@]} -gt 0 ] || system_dirs=(/usr/share/doc /usr/include)
for cores in "${core_sets[@]}"; do
    taskset -c "$cores" true 2>/dev/null || { echo "cannot run on cores $cores" >&2; exit 2; }
done
IFS=, read -r -a tree_names <<<"$trees"
IFS=, read -r -a peer_names <<<"$peers"
for name in "${tree_names[@]}"; do
    case "$name" in photos|small|system) ;; *) echo "unknown tree: $name" >&2; exit 2 ;; esac
done
for name in "${peer_names[@]}"; do
    case "$name" in jdupes|rdfind|fdupes|rmlint) ;; *) echo "unknown peer: $name" >&2; exit 2 ;; esac
done

# The peers and GNU time (for the peak resident size) come from Debian.
missing=()
for package in "${peer_names[@]}" time; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
fi

# shellcheck source=bench-common.sh
. "$root/bench/bench-common.sh"
bench_build make_tree
if [ -z "$cli" ]; then
    cli="$build/cli/file-organizer-cli"
    [ -x "$cli" ] || cli="$(find "$build" -type f -name file-organizer-cli -perm -u+x | head -n 1)"
fi
if [ -z "$cli" ] || [ ! -x "$cli" ]; then
    echo "no file-organizer-cli under $build: give --cli PATH" >&2
    exit 2
fi
cli="$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")"
bench_scratch "$parent" fo-race "$keep" "Trees"
mkdir -p "$scratch/work" "$scratch/out"

echo "== Machine: $(nproc) cores, $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg)" \
     "(a load near or above the cores means the figures are noisy)"
echo "   ours: $cli"
for peer in "${peer_names[@]}"; do
    case "$peer" in
        jdupes) echo "   $(jdupes -v | head -n 1)" ;;
        rdfind) echo "   $(rdfind -v | head -n 1)" ;;
        fdupes) echo "   $(fdupes -v | head -n 1)" ;;
        rmlint) echo "   rmlint $(rmlint --version 2>&1 | head -n 1)" ;;
    esac
done
echo "   page cache: warm (an untimed run of every tool first); ours with an empty data folder per run"
status=0

# Canonical groups on stdout, one line per group, members tab-separated and relative to
# ROOT, groups and members sorted bytewise. FORMAT is blank (jdupes, fdupes, ours, rmlint's
# fdupes output: one path per line, groups ended by an empty line) or rdfind (its results
# file: the group's number is the second field, negative for all but the first member).
canonical() {
    perl -e '
        my ($format, $root) = @ARGV[0, 1];
        my (%groups, @members);
        my $number = 0;
        my $relative = sub { my $p = shift; $p =~ s{^\Q$root\E/}{}; $p };
        while (my $line = <STDIN>) {
            chomp $line;
            if ($format eq "rdfind") {
                next if $line =~ /^#/ || $line eq "";
                my @fields = split / /, $line, 8;
                push @{$groups{abs $fields[1]}}, $relative->($fields[7]);
            } elsif ($line eq "") {
                $groups{$number++} = [@members] if @members;
                @members = ();
            } else {
                push @members, $relative->($line);
            }
        }
        $groups{$number++} = [@members] if @members;
        my @lines = map { join "\t", sort @$_ } grep { @$_ > 1 } values %groups;
        print "$_\n" for sort @lines;
    ' "$1" "$2"
}

# The tree as every tool can see it alike; fails on names the group lists cannot carry.
prepare_tree() {
    local dir="$1"
    find "$dir" -type l -delete
    find "$dir" -type f -empty -delete
    if [ -n "$(find "$dir" -name "*"$'\n'"*" -o -name "*"$'\t'"*" | head -n 1)" ]; then
        echo "$dir holds a name with a newline or a tab" >&2
        exit 1
    fi
    find "$dir" -type f -print0 | perl -0ne '
        chomp;
        my ($name) = m{([^/]*)$};
        my $dot = rindex $name, ".";
        my $extension = $dot <= 0 || $dot == length($name) - 1 ? "" : substr $name, $dot;
        next if $extension =~ /^\.[A-Za-z0-9_+~-]+$/;
        my ($target, $n) = ("$_.none", 0);
        $target = "$_.none" . ++$n while -e $target;
        rename $_, $target or die "cannot rename $_: $!\n";
    '
}

# Every extension in the tree, lower-cased and comma-separated.
extensions_of() {
    find "$1" -type f -printf '%f\n' | perl -ne '
        chomp;
        my $dot = rindex $_, ".";
        $seen{lc substr $_, $dot} = 1 if $dot > 0;
        END { print join(",", sort keys %seen), "\n" }
    '
}

# Runs SIDE once on CORES over $tree with the data folder DATA (ours only) and sets
# `seconds` and `rss_kb`; checks its groups against $reference (when set) and writes
# them to $scratch/out/SIDE.groups.
run_side() {
    local side="$1" cores="$2" data="${3:-}"
    local out="$scratch/out/$side.out" err="$scratch/out/$side.err" rss="$scratch/out/rss"
    local format=blank command=()
    case "$side" in
        ours) command=(env "XDG_DATA_HOME=$data" "LOCALAPPDATA=$data" "$cli" duplicates "$tree"
                       --extensions "$extensions") ;;
        jdupes) command=(jdupes -r -q "$tree") ;;
        fdupes) command=(fdupes -r -q "$tree") ;;
        rdfind) command=(rdfind -makeresultsfile true -outputname "$out.txt" "$tree")
                format=rdfind ;;
        rmlint) command=(rmlint -T df --hidden -o "fdupes:$out.txt" "$tree") ;;
    esac
    local start end
    start=$EPOCHREALTIME
    if ! (cd "$scratch/work" && /usr/bin/time -f %M -o "$rss" taskset -c "$cores" "${command[@]}" \
            >"$out" 2>"$err"); then
        echo "$side failed on $tree:" >&2
        tail -n 5 "$err" >&2
        exit 1
    fi
    end=$EPOCHREALTIME
    seconds="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')"
    rss_kb="$(tail -n 1 "$rss")"
    case "$side" in rdfind|rmlint) mv "$out.txt" "$out" ;; esac
    canonical "$format" "$tree" <"$out" >"$scratch/out/$side.groups"
    if [ -n "${reference:-}" ] && ! cmp -s "$reference" "$scratch/out/$side.groups"; then
        echo "MISMATCH: $side's groups differ from ours on $tree_name (< ours, > $side):"
        diff "$reference" "$scratch/out/$side.groups" | grep '^[<>]' | head -n 10 || true
        status=1
    fi
}

# A new empty data folder for one run of ours; `data` names it.
fresh_data() {
    data="$(mktemp -d "$scratch/data.XXXXXX")"
}

median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
        END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
minimum() { printf '%s\n' "$@" | sort -g | head -n 1; }
maximum() { printf '%s\n' "$@" | sort -g | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

declare -A table
make_photos() {
    "$bin/make_tree" photos "$tree" --seed 1 --files "$photo_files" --total-mb "$photo_mb" \
        --groups $((photo_files / 10)) --big-mb $(((photo_mb * 200 + 6143) / 6144))
}
make_small() {
    "$bin/make_tree" small "$tree" --seed 2 --files "$small_files" \
        --folders $(((small_files + 19) / 20)) --max-size 8192 --copies-percent 10
}
make_system() {
    mkdir -p "$tree"
    local dir
    for dir in "${system_dirs[@]}"; do
        mkdir -p "$tree/$(basename "$dir")"
        # No -a: the copy keeps no hard links, so that no tool sees one file twice.
        cp -r "$dir/." "$tree/$(basename "$dir")/" 2>/dev/null || true
    done
}

first="${core_sets[0]}"
for tree_name in "${tree_names[@]}"; do
    tree="$scratch/trees/$tree_name"
    echo "== Tree: $tree_name"
    case "$tree_name" in
        photos) make_photos ;;
        small) make_small ;;
        system) make_system ;;
    esac
    prepare_tree "$tree"
    prepared_at=$SECONDS
    files="$(find "$tree" -type f | wc -l)"
    bytes="$(du -sb "$tree" | cut -f1)"
    extensions="$(extensions_of "$tree")"
    echo "   $files files, $(awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 1e9 }') GB," \
         "$(tr ',' '\n' <<<"$extensions" | wc -l) extensions given to ours"

    # Warm-up: every tool once; ours' groups are the reference.
    reference=""
    fresh_data
    run_side ours "$first" "$data"
    rm -rf "$data"
    reference="$scratch/out/reference.groups"
    mv "$scratch/out/ours.groups" "$reference"
    echo "   warm-up: ours found $(wc -l <"$reference") groups in $seconds s"
    for peer in "${peer_names[@]}"; do
        run_side "$peer" "$first"
        echo "   warm-up: $peer $seconds s, groups $(cmp -s "$reference" "$scratch/out/$peer.groups" &&
                                                   echo equal || echo DIFFERENT)"
    done

    uncached_times=()
    for cores in "${core_sets[@]}"; do
        ours_rss=()
        for peer in "${peer_names[@]}"; do
            ours_times=() peer_times=() ratios=() peer_rss=()
            for ((pair = 0; pair < pairs; ++pair)); do
                for turn in 0 1; do
                    if [ $(((pair + turn) % 2)) -eq 0 ]; then
                        fresh_data
                        run_side ours "$cores" "$data"
                        rm -rf "$data"
                        ours_times+=("$seconds")
                        ours_rss+=("$rss_kb")
                    else
                        run_side "$peer" "$cores"
                        peer_times+=("$seconds")
                        peer_rss+=("$rss_kb")
                    fi
                done
                ratios+=("$(ratio "${ours_times[-1]}" "${peer_times[-1]}")")
            done
            med="$(median "${ratios[@]}")"
            spread="$(minimum "${ratios[@]}")-$(maximum "${ratios[@]}")"
            printf "   cores %-5s ours / %-7s %5.2f (%s)  ours %7.3f s, %-7s %7.3f s, %-7s peak %d MB\n" \
                "$cores" "$peer" "$med" "$spread" "$(median "${ours_times[@]}")" \
                "$peer" "$(median "${peer_times[@]}")" "$peer" \
                $(($(median "${peer_rss[@]}" | cut -d. -f1) / 1024))
            table["$tree_name|$cores|$peer"]="$(printf "%.2f (%s)" "$med" "$spread")"
            [ "$cores" != "$first" ] || uncached_times+=("${ours_times[@]}")
        done
        rss_median="$(median "${ours_rss[@]}" | cut -d. -f1)"
        echo "   cores $cores ours' peak resident size: $((rss_median / 1024)) MB," \
             "$((rss_median * 1024 / files)) bytes per file (median of ${#ours_rss[@]} runs)"
    done

    # Rescans with the digest cache, on the first cores. A digest is cached only for a file
    # that has not changed for a while (DIGEST_SETTLE_TIME), so the filling run waits for it.
    while [ $((SECONDS - prepared_at)) -le 11 ]; do sleep 1; done
    filled="$scratch/data-filled"
    rm -rf "$filled"
    mkdir -p "$filled"
    run_side ours "$first" "$filled"
    echo "   cores $first: the run that fills the cache: $seconds s"
    find "$tree" -type f | sort | awk 'NR % 20 == 0' >"$scratch/out/changed"
    for kind in unchanged changed; do
        times=()
        for ((run = 0; run < pairs; ++run)); do
            fresh_data
            cp -a "$filled/." "$data/"
            # Touched, not rewritten: the cache must hash them again, the groups stay.
            [ "$kind" = unchanged ] || tr '\n' '\0' <"$scratch/out/changed" | xargs -0 touch
            run_side ours "$first" "$data"
            rm -rf "$data"
            times+=("$seconds")
        done
        printf "   cores %-5s rescan with the cache, %-34s %7.3f s (%s-%s), %.2f of the run without it\n" \
            "$first" "$([ "$kind" = unchanged ] && echo "unchanged:" ||
                         echo "$(wc -l <"$scratch/out/changed") files (5 %) touched:")" \
            "$(median "${times[@]}")" "$(minimum "${times[@]}")" "$(maximum "${times[@]}")" \
            "$(ratio "$(median "${times[@]}")" "$(median "${uncached_times[@]}")")"
    done
    rm -rf "$filled"
    [ "$keep" -eq 1 ] || rm -rf "$tree"
done

echo "== Ours / peer: median ratio of $pairs pairs of whole-process times (min-max); below 1 is faster"
header="| tree | cores |"
rule="|---|---|"
for peer in "${peer_names[@]}"; do
    header+=" ours / $peer |"
    rule+="---|"
done
echo "$header"
echo "$rule"
for tree_name in "${tree_names[@]}"; do
    for cores in "${core_sets[@]}"; do
        row="| $tree_name | $cores |"
        for peer in "${peer_names[@]}"; do
            row+=" ${table["$tree_name|$cores|$peer"]} |"
        done
        echo "$row"
    done
done
[ "$status" -eq 0 ] || echo "Some groups differed (see MISMATCH above)."
exit "$status"
