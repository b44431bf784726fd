#!/usr/bin/env bash
# Album art against ImageMagick: a 3000 x 3000 JPEG resized to 500 x 500 and written as
# JPEG at quality 90, run after run in one sitting, best of RUNS for each.
#
#   bench/image/run.sh [RUNS]      (default 5)
#
#   image_bench c.jpg o.jpg 500 500 90             (the resampler on one thread, as callers use it)
#   image_bench c.jpg o.jpg 500 500 90 $(nproc)    (rows shared out over every core)
#   convert c.jpg -resize 500x500 -quality 90 m.jpg               (ImageMagick, its own threads)
#   convert -limit thread 1 c.jpg -resize 500x500 -quality 90 m.jpg
# and with the decoder's reduced scale (JPEG's DCT scaling to no less than twice the
# target), as the sync's art resize decodes, against ImageMagick's own hint for it:
#   image_bench -scaled c.jpg o.jpg 500 500 90
#   convert -limit thread 1 -define jpeg:size=1000x1000 c.jpg -resize 500x500 -quality 90 m.jpg
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
RUNS=${1:-5}

command -v convert >/dev/null || { echo "run.sh: convert is needed (apt-get install imagemagick)" >&2; exit 1; }

build="$ROOT/build/bench"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target image_bench >/dev/null
bench="$build/bench/image/image_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/image-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
convert -size 3000x3000 gradient:navy-orange \( -size 3000x3000 xc: +noise Random -colorspace Gray \) \
  -compose overlay -composite -quality 92 c.jpg
ls -l c.jpg | awk '{printf "source: 3000 x 3000 JPEG, %.1f MB\n", $5 / 1048576}'

best() {  # best wall time of RUNS runs of a command
  local best=999999 t
  for _ in $(seq "$RUNS"); do
    t=$( { TIMEFORMAT=%R; time "$@" >/dev/null 2>&1; } 2>&1 )
    best=$(awk -v a="$best" -v b="$t" 'BEGIN{print (b < a) ? b : a}')
  done
  echo "$best"
}
ours=$(best "$bench" c.jpg o.jpg 500 500 90)
ours_mt=$(best "$bench" c.jpg o.jpg 500 500 90 "$(nproc)")
im=$(best convert c.jpg -resize 500x500 -quality 90 m.jpg)
im1=$(best convert -limit thread 1 c.jpg -resize 500x500 -quality 90 m.jpg)
ours_scaled=$(best "$bench" -scaled c.jpg o.jpg 500 500 90)
im1_scaled=$(best convert -limit thread 1 -define jpeg:size=1000x1000 c.jpg -resize 500x500 -quality 90 m.jpg)

identify -format 'ours %w x %h, %b\n' o.jpg
identify -format 'ImageMagick %w x %h, %b\n' m.jpg
printf '%-44s %8s\n' "best wall time of $RUNS runs (s)" ""
printf '%-44s %8s\n' "orbisync, one thread" "$ours"
printf '%-44s %8s\n' "orbisync, $(nproc) threads" "$ours_mt"
printf '%-44s %8s\n' "convert (its own threads)" "$im"
printf '%-44s %8s\n' "convert -limit thread 1" "$im1"
printf '%-44s %8.2f\n' "orbisync one thread / convert one thread" "$(awk "BEGIN{print $ours / $im1}")"
printf '%-44s %8.2f\n' "orbisync one thread / convert" "$(awk "BEGIN{print $ours / $im}")"
printf '%-44s %8.2f\n' "orbisync $(nproc) threads / convert" "$(awk "BEGIN{print $ours_mt / $im}")"
printf '%-44s %8s\n' "orbisync, reduced-scale decode, one thread" "$ours_scaled"
printf '%-44s %8s\n' "convert -define jpeg:size=1000x1000, 1 thr." "$im1_scaled"
printf '%-44s %8.2f\n' "reduced-scale decode: orbisync / convert" "$(awk "BEGIN{print $ours_scaled / $im1_scaled}")"
