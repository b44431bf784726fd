#!/usr/bin/env bash
# Draws the application's images with ImageMagick. They are drawn for this program and
# kept in the tree as PNG files; run this again after changing a drawing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# AppIcon: a rounded teal tile, two arrows turning round each other (keeping in sync) and
# a note in the middle.
convert -size 256x256 gradient:'#2a8fa3'-'#0d3942' "$tmp/tile.png"
convert -size 256x256 xc:black -fill white -draw "roundrectangle 8,8 247,247 44,44" "$tmp/mask.png"
convert "$tmp/tile.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/base.png"
# The ring, cut into two arrows: the gaps are wedges at the left and the right.
convert -size 256x256 xc:none -fill none -stroke white -strokewidth 15 -draw "circle 128,128 204,128" "$tmp/ring.png"
convert -size 256x256 xc:none -fill black -draw "polygon 128,128 256,60 256,124" \
  -draw "polygon 128,128 0,196 0,132" "$tmp/gaps.png"
convert "$tmp/ring.png" "$tmp/gaps.png" -compose DstOut -composite \
  -fill white -draw "polygon 214,120 216,86 186,100" -draw "polygon 42,136 40,170 70,156" "$tmp/arrows.png"
convert "$tmp/base.png" "$tmp/arrows.png" -compose Over -composite \
  -fill '#f4a259' -stroke none \
  -draw "ellipse 116,160 19,14 0,360" \
  -draw "rectangle 126,86 136,158" \
  -draw "polygon 136,86 166,102 166,122 136,106" \
  -depth 8 AppIcon.png
