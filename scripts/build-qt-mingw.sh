#!/usr/bin/env bash
# Cross-builds Qt for 64-bit Windows with MinGW-w64 from Debian's own source packages
# (qt6-base; qt6-imageformats for WebP and TIFF, qt6-svg for SVG, each left out with a
# warning when the archive does not serve it), once per set of versions and flags, into
#   ${FO_QT_CACHE:-~/.cache/file-organizer}/qt-mingw-<version>-<hash>/
# and prints that folder on the last line of its output. A later run with the same versions
# and flags only prints it. The sources come through apt with a sources list of this
# script's own (the system's archive, as deb-src), so apt checks the archive's signature and
# every file's checksum; the system's apt configuration and lists are left alone.
#   scripts/build-qt-mingw.sh
# FO_QT_JOBS sets the build's parallel jobs (default: the cores, at most 8).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${FO_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/file-organizer}"
required=(qt6-base)
wanted=(qt6-imageformats qt6-svg)

fail() { echo "build-qt-mingw.sh: $*" >&2; exit 1; }

for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix cmake ninja \
    apt-get dpkg-source sha256sum; do
    command -v "$tool" >/dev/null ||
        fail "$tool is missing: run scripts/setup.sh windows"
done
[ -x /usr/lib/qt6/libexec/moc ] ||
    fail "the host's Qt tools (moc) are missing: run scripts/setup.sh windows"

# apt with our own sources list, lists and cache; the system's configuration is only read.
mkdir -p "$cache"
state="$cache/apt-state"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/sources.list.d"
sources="$state/sources.list.d/debian-src.sources"
{
    # Every deb822 stanza and one-line entry of the system's archive, as source entries.
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && sed -e 's/^Types:.*/Types: deb-src/' "$file" && echo
    done
} >"$sources.new"
: >"$state/sources.list"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && sed -n -e 's/^deb \(.*\)$/deb-src \1/p' "$file" >>"$state/sources.list"
done
mv "$sources.new" "$sources"
apt_options=(
    -o Dir::Etc::SourceList="$state/sources.list"
    -o Dir::Etc::SourceParts="$state/sources.list.d"
    -o Dir::State::Lists="$state/lists"
    -o Dir::Cache="$state/cache"
    -o Dir::Cache::Archives="$state/cache/archives"
    # Only what the archive's signed index vouches for: nothing unsigned, nothing insecure.
    -o APT::Get::AllowUnauthenticated=false
    -o Acquire::AllowInsecureRepositories=false
    -o Acquire::AllowDowngradeToInsecureRepositories=false
    -o APT::Sandbox::User=root
    -q
)

# The newest version of each source package in the index (refreshed at most once a day).
if [ -z "$(find "$state/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null)" ]; then
    apt-get "${apt_options[@]}" update >"$state/update.log" 2>&1 ||
        { cat "$state/update.log" >&2; fail "apt-get update of the source index failed"; }
    grep -q '^W: .*\(not signed\|NO_PUBKEY\|insecure\)' "$state/update.log" &&
        { cat "$state/update.log" >&2; fail "the source index is not signed"; }
fi
# The sources are kept, so that a later run with a fresh index needs no network; apt checks
# the kept files against the signed index again before it skips their download.
sources_dir="$cache/sources"
mkdir -p "$sources_dir"
declare -A versions
modules=()
for module in "${required[@]}" "${wanted[@]}"; do
    version="$(apt-cache "${apt_options[@]}" showsrc "$module" 2>/dev/null |
        sed -n 's/^Version: //p' | sort -V | tail -n 1)"
    log="$sources_dir/$module-source.log"
    if [ -n "$version" ] && (cd "$sources_dir" &&
        apt-get "${apt_options[@]}" source --download-only "$module=$version" >"$log" 2>&1); then
        versions[$module]="$version"
        modules+=("$module")
    elif [[ " ${required[*]} " == *" $module "* ]]; then
        [ -f "$log" ] && cat "$log" >&2
        fail "cannot fetch the source package $module${version:+=$version} from the archive"
    else
        echo "build-qt-mingw.sh: warning: the archive does not serve the source package" \
            "$module${version:+=$version}; the Windows Qt is built without it" >&2
    fi
done

# Host tools (moc, rcc, uic) come from the Debian Qt of the same version.
host_version="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)"
[ "${host_version%%+*}" = "${versions[qt6-base]%%+*}" ] ||
    fail "host Qt tools $host_version differ from qt6-base ${versions[qt6-base]}"

# OpenGL is off (the Windows plug-in does not build with Debian's source otherwise), TLS is
# the system's Schannel, and the tablet library is not in Debian's source.
flags=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_openssl=OFF -DFEATURE_schannel=ON
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF
    -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_tabletevent=OFF
)
toolchain_text='set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)'
key="$(
    for module in "${modules[@]}"; do echo "$module ${versions[$module]}"; done
    printf '%s\n' "${flags[@]}" "$toolchain_text"
    x86_64-w64-mingw32-g++-posix --version | head -n 1
    cmake --version | head -n 1
)"
hash="$(printf '%s' "$key" | sha256sum | cut -c 1-12)"
qt_version="${versions[qt6-base]%%+*}"
qt_version="${qt_version%%-*}"
final="$cache/qt-mingw-$qt_version-$hash"
if [ -f "$final/.complete" ]; then
    echo "$final"
    exit 0
fi

# One build at a time per cache; a run that waited finds the other's result.
exec 9>"$cache/.qt-mingw.lock"
flock 9
if [ -f "$final/.complete" ]; then
    echo "$final"
    exit 0
fi

# What a killed build left (never taken for a finished one) goes once it is a day old.
find "$cache" -maxdepth 1 -name '.qt-mingw-build.*' -mmin +1440 -exec rm -rf {} +

jobs="${FO_QT_JOBS:-$(nproc)}"
[ "$jobs" -le 8 ] || jobs=8
work="$(mktemp -d "$cache/.qt-mingw-build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
printf '%s\n' "$toolchain_text" >"$work/toolchain.cmake"
started=$SECONDS

for module in "${modules[@]}"; do
    echo "== $module ${versions[$module]}: unpacking"
    dsc="$(find "$sources_dir" -maxdepth 1 -name "${module}_${versions[$module]#*:}.dsc" | head -n 1)"
    [ -n "$dsc" ] || fail "$module: no .dsc for ${versions[$module]} in $sources_dir"
    # dpkg-source checks every file against the .dsc, whose checksums apt checked.
    mkdir -p "$work/src"
    if ! dpkg-source -x "$dsc" "$work/src/$module" >"$work/$module-unpack.log" 2>&1; then
        cat "$work/$module-unpack.log" >&2
        fail "$module: unpacking failed"
    fi
    tree="$work/src/$module"
    [ -f "$tree/CMakeLists.txt" ] || fail "$module: no source tree unpacked"

    echo "== $module: configuring and building ($jobs jobs)"
    extra=()
    # The modules after qtbase find it in the prefix, searched like the sysroot.
    [ "$module" = qt6-base ] || extra=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix")
    if ! cmake -S "$tree" -B "$work/build/$module" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_INSTALL_PREFIX="$prefix" "${flags[@]}" "${extra[@]}" \
        >"$work/$module-configure.log" 2>&1; then
        tail -n 40 "$work/$module-configure.log" >&2
        fail "$module: configure failed"
    fi
    if ! cmake --build "$work/build/$module" --parallel "$jobs" >"$work/$module-build.log" 2>&1 ||
        ! cmake --install "$work/build/$module" >"$work/$module-install.log" 2>&1; then
        grep -B 5 -A 20 -m 5 'error' "$work/$module-build.log" >&2 || tail -n 40 "$work/$module-build.log" >&2
        fail "$module: build failed"
    fi
    rm -rf "$work/build/$module" "$tree"
done

# The Qt CMake packages are relocatable: the finished prefix moves into place whole.
printf '%s\n' "$key" >"$prefix/.build-key"
touch "$prefix/.complete"
rm -rf "$final"
mv "$prefix" "$final"
echo "Qt for MinGW built in $((SECONDS - started)) s" >&2
echo "$final"
