#!/usr/bin/env bash
# Renders the real main window offscreen into docs/main-window.png for the README, and its
# review tab into docs/review-tab.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" "$root/build" >/dev/null
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# Resources are looked up beside the program, as in a real start.
cp "$root"/resources/tellwyn_icon_pure.ico "$root"/resources/logo_organizer.png "$root/build/tests/app/"
HOME="$scratch" LOCALAPPDATA="$scratch/localappdata" QT_QPA_PLATFORM=offscreen \
    "$root/build/tests/app/window_screenshot" "$root/docs/main-window.png"
HOME="$scratch" LOCALAPPDATA="$scratch/localappdata" QT_QPA_PLATFORM=offscreen \
    "$root/build/tests/app/window_screenshot" "$root/docs/review-tab.png" 2
