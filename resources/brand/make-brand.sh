#!/bin/sh
# Renders the brand images from their SVG sources (needs ImageMagick).
set -e
cd "$(dirname "$0")"
convert -background none icon.svg PNG32:../AppIcon.png
convert -background none mark.svg PNG32:../AppLogoTransparent.png
convert -background none logo.svg PNG32:../LogoHorizontal.png
