#!/usr/bin/env bash
# Installs the Windows program silently under wine with its NSIS installer, starts the
# installed program on a virtual display and waits for its window, closes it, uninstalls it
# silently and checks that nothing is left in the install folder or the Start menu.
#   scripts/windows-installer-test.sh INSTALLER.exe
# Runs in the wine prefix of scripts/wine-run, in a wine session of its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
installer="$(realpath "$1")"
wine_run="$root/scripts/wine-run"
title="Corvantis: Tellwyn"
fail() { echo "windows-installer-test.sh: $*" >&2; exit 1; }
trap 'echo "windows-installer-test.sh: failed at line $LINENO" >&2' ERR

# A display of its own: Xvfb picks a free number and writes it to a file.
scratch="$(mktemp -d)"
program=""
xvfb=""
cleanup() {
    [ -n "$program" ] && kill "$program" 2>/dev/null || true
    "$wine_run" --stop
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
done
display="$(cat "$scratch/display")"
[ -n "$display" ] || fail "Xvfb did not start"
export DISPLAY=":$display"
# Wine's desktop process takes the display of the session's start: a session started without
# one shows no window ever. This test runs in a session of its own on its display.
"$wine_run" --stop

# Where the per-user install goes: the user's own programs folder.
local_app_data="$("$wine_run" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')"
local_app_data_unix="$("$wine_run" winepath -u "$local_app_data" 2>/dev/null | tr -d '\r')"
app_data="$("$wine_run" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')"
app_data_unix="$("$wine_run" winepath -u "$app_data" 2>/dev/null | tr -d '\r')"
folder="${local_app_data_unix%/}/Programs/Corvantis File Organizer"
menu="${app_data_unix%/}/Microsoft/Windows/Start Menu/Programs/Corvantis File Organizer"
[ -n "$local_app_data_unix" ] && [ -n "$app_data_unix" ] || fail "wine names no user folders"

"$wine_run" "$installer" /S >/dev/null 2>&1 || fail "the installer failed"
for file in file_organizer.exe Qt6Core.dll Qt6Widgets.dll libstdc++-6.dll \
    platforms/qwindows.dll tellwyn_icon_pure.ico Uninstall.exe; do
    [ -f "$folder/$file" ] || fail "the install has no $file in $folder"
done
[ -f "$menu/Corvantis File Organizer.lnk" ] || fail "no Start menu entry in $menu"
[ -f "$menu/Uninstall.lnk" ] || fail "no uninstaller in the Start menu ($menu)"
echo "Installed in $folder, with its Start menu entry"

# The installed program, with the system's own window platform on the virtual display.
env -u QT_QPA_PLATFORM "$wine_run" "$folder/file_organizer.exe" >/dev/null 2>&1 &
program=$!
window=""
for _ in $(seq 120); do
    window="$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)" || true
    [ -n "$window" ] && break
    kill -0 "$program" 2>/dev/null || fail "the installed program ended before its window showed"
    sleep 0.5
done
if [ -z "$window" ]; then
    { xdotool search --name "." 2>/dev/null || true; } |
        while read -r id; do xdotool getwindowname "$id"; done >&2
    fail "no window \"$title\" within 60 s on $DISPLAY"
fi
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" -gt 200 ] && [ "$HEIGHT" -gt 200 ] || fail "the window is only ${WIDTH}x$HEIGHT"
echo "The installed program shows its window (${WIDTH}x$HEIGHT)"
if [ -n "${FO_SCREENSHOT:-}" ] && command -v xwd >/dev/null; then
    xwd -root -silent -display "$DISPLAY" >"$FO_SCREENSHOT"
fi

# Ctrl+Q closes the window; nothing is staged, so nothing asks.
xdotool windowactivate --sync "$window" key --clearmodifiers ctrl+q >/dev/null 2>&1 ||
    xdotool key --window "$window" ctrl+q >/dev/null 2>&1
for _ in $(seq 60); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.5
done
kill -0 "$program" 2>/dev/null && fail "the program did not close on Ctrl+Q"
wait "$program" || fail "the program's exit status is $?"
program=""

# The uninstaller copies itself away and returns at once: wait for the folder to go.
"$wine_run" "$folder/Uninstall.exe" /S >/dev/null 2>&1 || fail "the uninstaller failed"
for _ in $(seq 120); do
    [ -e "$folder" ] || break
    sleep 0.5
done
if [ -e "$folder" ]; then
    find "$folder" >&2
    fail "the uninstaller left the install folder behind"
fi
[ -e "$menu" ] && fail "the uninstaller left the Start menu entry behind"
echo "Uninstalled: nothing left in $folder"
