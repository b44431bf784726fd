#!/usr/bin/env bash
# Monkey's Audio decoding against ffmpeg: one 10-minute 44.1 kHz 16-bit stereo file
# (high compression), decoded to WAV by the converter and by ffmpeg, in paired runs
# (alternating, the source in the page cache), times compared. The same library decodes
# underneath (the converter adds the frame checksums), so the converter should stay within
# about 1.1 times ffmpeg.
#
#   bench/ape/run.sh [SECONDS] [PAIRS]      (defaults 600 and 5)
#
#   orbisync -transmuter -infile=big.ape -outfile=o.wav -convert_to=Wave -noidtag -silent
#   ffmpeg -v error -i big.ape -f wav -y r.wav
#
# No Debian tool writes the format: the long file is built from the frames of a test file
# (make_long_ape.py).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SECONDS_=${1:-600}
PAIRS=${2:-5}

for tool in ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed (apt-get install ffmpeg python3)" >&2; exit 1; }
done

build="$ROOT/build/bench-ape"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF \
  -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${ORBISYNC_JOBS:-2}" --target orbisync ape_bench >/dev/null
bin="$build/app/orbisync"
bench="$build/bench/ape/ape_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/ape-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry"
cd "$work"

echo "== 44100 Hz 16-bit stereo, about $SECONDS_ s, high compression"
python3 "$ROOT/bench/ape/make_long_ape.py" "$ROOT/tests/fixtures/ape/mac-399-id3v2.ape" big.ape "$SECONDS_"
ls -l big.ape | awk '{printf "source: %.1f MB\n", $5 / 1048576}'
cat big.ape >/dev/null

TIMEFORMAT='%R'
ours_total=0
ref_total=0
for i in $(seq 1 "$PAIRS"); do
  rm -f o.wav r.wav
  ours=$({ time "$bin" -transmuter -infile=big.ape -outfile=o.wav -convert_to=Wave -noidtag -silent \
    >ours.log 2>&1; } 2>&1)
  ref=$({ time ffmpeg -v error -i big.ape -f wav -y r.wav 2>ref.log; } 2>&1)
  printf 'pair %d: orbisync %6.3f s   ffmpeg %6.3f s\n' "$i" "$ours" "$ref"
  ours_total=$(awk "BEGIN{print $ours_total + $ours}")
  ref_total=$(awk "BEGIN{print $ref_total + $ref}")
done
# The audio is the same bytes (the headers may differ).
audio=$(($(stat -c %s o.wav) - 44))
cmp <(tail -c "$audio" o.wav) <(tail -c "$audio" r.wav) >/dev/null && echo "audio: identical" || echo "audio: DIFFERENT"
echo "module alone: $("$bench" big.ape)"
printf 'orbisync / ffmpeg, wall: %.2f\n' "$(awk "BEGIN{print $ours_total / $ref_total}")"
