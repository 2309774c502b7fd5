#!/usr/bin/env bash
# Redraws the application icons with ImageMagick (run by hand; the results are committed).
set -euo pipefail
cd "$(dirname "$0")/../icons"
master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT
convert -size 512x512 xc:none \
  -fill '#4f46e5' -draw 'roundrectangle 16,16 495,495 96,96' \
  -fill none -stroke white -strokewidth 56 -draw 'circle 256,256 256,120' \
  -fill white -stroke none -draw 'circle 380,380 380,340' \
  "$master"
convert "$master" -resize 32x32 -depth 8 -strip PNG32:32x32.png
convert "$master" -resize 128x128 -depth 8 -strip PNG32:128x128.png
convert "$master" -resize 256x256 -depth 8 -strip PNG32:128x128@2x.png
convert "$master" -define icon:auto-resize=256,64,48,32,24,16 icon.ico
# The window icon as raw pixels: 32 x 32, RGBA, 4096 bytes.
convert 32x32.png -depth 8 rgba:32x32.rgba
# icon.icns by hand: "icns", total length, then PNG entries ic07 (128 px) and ic08 (256 px); lengths big-endian.
be32() { printf "\\x$(printf %02x $(($1>>24&255)))\\x$(printf %02x $(($1>>16&255)))\\x$(printf %02x $(($1>>8&255)))\\x$(printf %02x $(($1&255)))"; }
a=$(stat -c %s 128x128.png); b=$(stat -c %s 128x128@2x.png)
{ printf icns; be32 $((8 + 8 + a + 8 + b))
  printf ic07; be32 $((8 + a)); cat 128x128.png
  printf ic08; be32 $((8 + b)); cat 128x128@2x.png; } > icon.icns
