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

# Codec logos ("CodecSquare-<key>"): a rounded tile in the codec's own colour with its
# short name over five level bars. One per logo key in use.
codec_logo() {  # key, label, colour, label point size
  local key=$1 label=$2 colour=$3 size=$4
  convert -size 128x128 xc:none -fill "$colour" -draw "roundrectangle 4,4 123,123 22,22" \
    -fill 'rgba(255,255,255,0.55)' \
    -draw "roundrectangle 28,86 38,106 3,3" -draw "roundrectangle 44,76 54,106 3,3" \
    -draw "roundrectangle 60,68 70,106 3,3" -draw "roundrectangle 76,80 86,106 3,3" \
    -draw "roundrectangle 92,90 102,106 3,3" \
    -fill white -font DejaVu-Sans-Bold -pointsize "$size" -gravity north \
    -annotate +0+22 "$label" -depth 8 "CodecSquare-$key.png"
}
codec_logo MP3 MP3 '#c0392b' 38
codec_logo M4A M4A '#2c7fb8' 38
codec_logo Apple Apple '#6d6d72' 30
codec_logo Xiph OGG '#d35400' 38
codec_logo Wave WAV '#1f8a70' 38
codec_logo Monkey APE '#8e5a2b' 38
codec_logo DSD DSD '#34495e' 38
codec_logo WavPack WV '#7d3c98' 44
codec_logo FLAC FLAC '#b7950b' 32
codec_logo Opus OPUS '#16a085' 30
codec_logo Musepack MPC '#5d6d7e' 36

# ratingStars: five stars in a strip 200 by 40, twice: filled gold above, empty outlines
# below (the control cuts the strips apart at the rating's fraction).
star_points() {  # centre x, centre y, outer radius
  awk -v cx="$1" -v cy="$2" -v r="$3" 'BEGIN {
    pi = atan2(0, -1); out = "";
    for (i = 0; i < 10; i++) {
      rad = (i % 2 == 0) ? r : r * 0.42; a = -pi / 2 + i * pi / 5;
      out = out sprintf("%.1f,%.1f ", cx + rad * cos(a), cy + rad * sin(a));
    }
    print out }'
}
filled=() empty=()
for i in 0 1 2 3 4; do
  cx=$((20 + 40 * i))
  filled+=(-draw "polygon $(star_points $cx 21 17)")
  empty+=(-draw "polygon $(star_points $cx 61 16)")
done
convert -size 200x80 xc:none -fill '#f5b301' -stroke '#b07d00' -strokewidth 1.5 "${filled[@]}" \
  -fill 'rgba(0,0,0,0)' -stroke '#9a9a9a' -strokewidth 2 "${empty[@]}" -depth 8 ratingStars.png

# Effect logos ("dsp-logo-<effect name>", and "dsp-logo-Generic" for an effect without
# one): a rounded tile with a short sign of what the effect does, drawn at 64 pixels and
# shown at 16 or 24 points.
dsp_logo() {  # name, sign, colour, sign point size
  convert -size 64x64 xc:none -fill "$3" -draw "roundrectangle 2,2 61,61 12,12" \
    -fill white -font DejaVu-Sans-Bold -pointsize "$4" -gravity center -annotate +0+1 "$2" \
    -depth 8 "dsp-logo-$1.png"
}
dsp_logo "Generic" "FX" '#7f8c8d' 26
dsp_logo "Audio CD - Hidden Track Silence Removal" "CD" '#34495e' 26
dsp_logo "Bit Depth" "24" '#2c7fb8' 28
dsp_logo "CPU Throttle" "x12" '#5d6d7e' 20
dsp_logo "Channel Count" "CH" '#16a085' 26
dsp_logo "Channel Mapper" "L/R" '#1f8a70' 19
dsp_logo "Dynamic Range Compression" "DRC" '#8e44ad' 19
dsp_logo "Fade" "<>" '#d35400' 26
dsp_logo "Graphic Equalizer" "EQ" '#b7950b' 26
dsp_logo "ID Tag Processing" "ID" '#6d6d72' 26
dsp_logo "Karaoke (Voice, Instrument Removal)" "K" '#c0392b' 32
dsp_logo "Lowpass" "LP" '#2980b9' 26
dsp_logo "Maximum Length" "MAX" '#7d3c98' 18
dsp_logo "Preserve Source Attributes" "=" '#27ae60' 34
dsp_logo "ReplayGain" "RG" '#e67e22' 26
dsp_logo "ReplayGain (Apply)" "RG+" '#ca6f1e' 19
dsp_logo "Resample" "Hz" '#2471a3' 26
dsp_logo "Trim Silence" "[ ]" '#117a65' 22
dsp_logo "Volume Normalize" "dB" '#a93226' 26
