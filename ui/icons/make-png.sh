#!/bin/sh
# Renders the 32 x 32, 16-colour program icon from pellucor.svg. The PNG is
# kept in git, so a build needs neither ImageMagick nor librsvg; run this after
# changing the drawing (needs the Debian packages imagemagick and librsvg2-bin).
set -eu
cd "$(dirname "$0")"
convert -background none pellucor.svg -colors 16 -strip -define png:bit-depth=4 PNG8:pellucor-32.png
