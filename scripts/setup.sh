#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent: when every
# package is present it only checks and returns.
#   scripts/setup.sh            build and test on Linux
#   scripts/setup.sh windows    also the MinGW cross compilers, wine, and what building Qt
#                               for MinGW and the installer need
#   scripts/setup.sh checks     also clang-format and clang-tidy
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libqt6svg6
    libssl-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev googletest
    fonts-dejavu-core
    openssl trash-cli libimage-exiftool-perl dbus-daemon
)
for group in "$@"; do
    case "$group" in
        # windres (binutils-mingw-w64-x86-64) compiles the program's resource file. Qt for
        # MinGW is built from Debian's source packages: dpkg-dev unpacks them (dpkg-source),
        # Qt's build runs perl, and the host's moc, rcc and uic come from qt6-base-dev-tools
        # (in the list above). nsis makes the installer; xvfb and xauth (for xvfb-run) give
        # the installed program a display, and xdotool finds its window there.
        windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
                            dpkg-dev perl nsis xvfb xauth xdotool) ;;
        checks) packages+=(clang-format clang-tidy) ;;
        *) echo "setup.sh: unknown group '$group'" >&2; exit 2 ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
