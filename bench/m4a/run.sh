#!/usr/bin/env bash
# M4A decoding against ffmpeg: 10-minute 44.1 kHz stereo files made here with ffmpeg's own
# encoders, decoded to WAV by the converter and by ffmpeg in paired runs (alternating, the
# source in the page cache), times compared. The same library decodes underneath, so the
# converter should stay within about 1.1 times ffmpeg.
#
#   bench/m4a/run.sh [SECONDS] [PAIRS]      (defaults 600 and 5)
#
#   orbisync -transmuter -infile=big.m4a -outfile=o.wav -convert_to=Wave -noidtag -silent
#   ffmpeg -v error -i big.m4a -f wav -y r.wav
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SECONDS_=${1:-600}
PAIRS=${2:-5}

for tool in sox ffmpeg; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed (apt-get install sox ffmpeg)" >&2; exit 1; }
done

build="$ROOT/build/bench-m4a"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${ORBISYNC_JOBS:-2}" --target orbisync m4a_bench >/dev/null
bin="$build/app/orbisync"
bench="$build/bench/m4a/m4a_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/m4a-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry"
cd "$work"

sox -R -n -r 44100 -c 2 -b 16 src.wav synth "$SECONDS_" sine 440 pinknoise gain -6

# One row: a label, then ffmpeg's encoder options for the source. Both outputs are
# compared by their audio bytes (the headers may differ).
row() {
  local label=$1
  shift
  echo "== $label, $SECONDS_ s"
  ffmpeg -nostdin -v error -y -i src.wav "$@" big.m4a
  ls -l big.m4a | awk '{printf "source: %.1f MB\n", $5 / 1048576}'
  cat big.m4a >/dev/null
  TIMEFORMAT='%R'
  local ours_total=0 ref_total=0 ours ref
  for i in $(seq 1 "$PAIRS"); do
    rm -f o.wav r.wav
    ours=$({ time "$bin" -transmuter -infile=big.m4a -outfile=o.wav -convert_to=Wave -noidtag -silent \
      >ours.log 2>&1; } 2>&1)
    ref=$({ time ffmpeg -v error -i big.m4a -f wav -y r.wav 2>ref.log; } 2>&1)
    printf 'pair %d: orbisync %6.3f s   ffmpeg %6.3f s\n' "$i" "$ours" "$ref"
    ours_total=$(awk "BEGIN{print $ours_total + $ours}")
    ref_total=$(awk "BEGIN{print $ref_total + $ref}")
  done
  local audio=$((SECONDS_ * 176400))
  cmp <(tail -c "$audio" o.wav) <(tail -c "$audio" r.wav) >/dev/null && echo "audio: identical" || echo "audio: DIFFERENT"
  echo "module alone: $("$bench" big.m4a)"
  printf '%s: orbisync / ffmpeg, wall: %.2f\n' "$label" "$(awk "BEGIN{print $ours_total / $ref_total}")"
}

row "ALAC 16-bit stereo" -c:a alac

# AAC-LC: ffmpeg's encoder puts 1024 frames of priming in front, which ffmpeg's decode drops
# by the file's edit list and the converter by the iTunSMPB value written here with mutagen;
# ffmpeg keeps the last frame's padding, so the audio is compared over the converter's length.
aac_row() {
  local label=$1
  shift
  echo "== $label, $SECONDS_ s"
  ffmpeg -nostdin -v error -y -i src.wav "$@" big.m4a
  /usr/bin/python3 -c "import sys
from mutagen.mp4 import MP4, MP4FreeForm
f = MP4('big.m4a')
f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(b' 00000000 00000400 00000000 %016X' % int(sys.argv[1]))]
f.save()" "$((SECONDS_ * 44100))"
  ls -l big.m4a | awk '{printf "source: %.1f MB\n", $5 / 1048576}'
  cat big.m4a >/dev/null
  TIMEFORMAT='%R'
  local ours_total=0 ref_total=0 ours ref
  for i in $(seq 1 "$PAIRS"); do
    rm -f o.wav r.wav
    ours=$({ time "$bin" -transmuter -infile=big.m4a -outfile=o.wav -convert_to=Wave -noidtag -silent \
      >ours.log 2>&1; } 2>&1)
    ref=$({ time ffmpeg -v error -i big.m4a -f wav -y r.wav 2>ref.log; } 2>&1)
    printf 'pair %d: orbisync %6.3f s   ffmpeg %6.3f s\n' "$i" "$ours" "$ref"
    ours_total=$(awk "BEGIN{print $ours_total + $ours}")
    ref_total=$(awk "BEGIN{print $ref_total + $ref}")
  done
  local audio=$((SECONDS_ * 176400))
  cmp <(ffmpeg -v error -i o.wav -f s16le - | head -c "$audio") <(ffmpeg -v error -i r.wav -f s16le - | head -c "$audio") \
    >/dev/null && echo "audio: identical" || echo "audio: DIFFERENT"
  echo "module alone: $("$bench" big.m4a)"
  printf '%s: orbisync / ffmpeg, wall: %.2f\n' "$label" "$(awk "BEGIN{print $ours_total / $ref_total}")"
}

aac_row "AAC-LC 256 kbit/s stereo" -c:a aac -b:a 256k
