#!/usr/bin/env bash
# Renders the program's icon and banner from the SVG sources in resources/.
# Needs librsvg2-bin, imagemagick and fonts-dejavu-core.
set -euo pipefail
cd "$(dirname "$0")/../resources"
rsvg-convert -w 256 -h 256 file-organizer.svg -o file-organizer.png
convert -background none file-organizer.png -define icon:auto-resize=256,64,48,32,16 \
    tellwyn_icon_pure.ico
rsvg-convert artwork/banner.svg -o logo_organizer.png
