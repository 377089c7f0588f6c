#!/usr/bin/env bash
# Renders the real main window offscreen for the README: after a scan of a folder of the
# project's own pictures, with the first file previewed, at the smallest, the default and a
# full HD size (docs/window-WIDTHxHEIGHT.png), and its review tab at the default size
# (docs/review-tab.png); the family folder is protected, so its files show their locks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" "$root/build" >/dev/null
scratch="$(mktemp -d)"
# A fixed place: the folder's path shows in the window.
demo="${TMPDIR:-/tmp}/file-organizer-screenshots/Pictures"
trap 'rm -rf "$scratch" "$(dirname "$demo")"' EXIT
rm -rf "$(dirname "$demo")"
# Only our own artwork: the icon, a copy of it elsewhere (an exact duplicate), the banner and
# their drawings; dated, so that every rendering shows the same dates and review deck.
mkdir -p "$demo/Holidays 2021" "$demo/Family" "$demo/Projects/Artwork"
cp "$root/resources/file-organizer.png" "$demo/Holidays 2021/folder icon.png"
cp "$root/resources/file-organizer.png" "$demo/Family/folder icon (copy).png"
cp "$root/resources/logo_organizer.png" "$demo/Family/banner.png"
cp "$root/resources/file-organizer.svg" "$demo/Projects/Artwork/icon.svg"
cp "$root/resources/artwork/banner.svg" "$demo/Projects/Artwork/banner.svg"
cp "$root/resources/logo_organizer.png" "$demo/Projects/Artwork/banner (exported).png"
touch -d "2021-08-14 10:20" "$demo/Holidays 2021/"*
touch -d "2023-03-02 18:05" "$demo/Family/"*
touch -d "2024-11-20 09:40" "$demo/Projects/Artwork/"*
# Resources are looked up beside the program, as in a real start.
cp "$root"/resources/tellwyn_icon_pure.ico "$root"/resources/logo_organizer.png "$root"/resources/lock.png \
    "$root/build/tests/app/"
# Each shot starts as a first run: it remembers nothing of the user's or of the shot before.
shoot() {
    HOME="$scratch" XDG_CONFIG_HOME="$(mktemp -d -p "$scratch")" \
        LOCALAPPDATA="$scratch/localappdata" QT_QPA_PLATFORM=offscreen \
        "$root/build/tests/app/window_screenshot" "$@"
}
for size in 1080x700 1480x900 1920x1080; do
    shoot "$root/docs/window-$size.png" 0 "$demo" "$size" "$demo/Family"
done
shoot "$root/docs/review-tab.png" 2 "$demo" 1480x900
