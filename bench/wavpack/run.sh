#!/usr/bin/env bash
# WavPack against Debian's wavpack and wvunpack on one 10-minute 44.1 kHz 16-bit stereo
# file, in paired runs (alternating, the source in the page cache), times compared: first
# encoding at -hh by the converter and by wavpack, then decoding the file wavpack packed
# to WAV by the converter and by wvunpack. The same library works underneath, so the
# converter should stay within about 1.1 times the programs.
#
#   bench/wavpack/run.sh [SECONDS] [PAIRS]      (defaults 600 and 5)
#
#   orbisync -transmuter -infile=big.wav -outfile=o.wv -convert_to=WavPack -hh -noidtag -silent
#   wavpack -q -y -hh big.wav -o big.wv
#   orbisync -transmuter -infile=big.wv -outfile=o.wav -convert_to=Wave -noidtag -silent
#   wvunpack -q -y big.wv -o r.wav
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SECONDS_=${1:-600}
PAIRS=${2:-5}

for tool in sox wavpack wvunpack; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed (apt-get install sox wavpack)" >&2; exit 1; }
done

build="$ROOT/build/bench-wavpack"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${ORBISYNC_JOBS:-2}" --target orbisync wavpack_bench >/dev/null
bin="$build/app/orbisync"
bench="$build/bench/wavpack/wavpack_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/wavpack-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry"
cd "$work"

echo "== 44100 Hz 16-bit stereo, $SECONDS_ s, wavpack -hh"
sox -R -n -r 44100 -c 2 -b 16 big.wav synth "$SECONDS_" sine 440 pinknoise gain -6
cat big.wav >/dev/null
TIMEFORMAT='%R'

echo "-- encoding at -hh"
ours_total=0
ref_total=0
for i in $(seq 1 "$PAIRS"); do
  rm -f o.wv big.wv
  ours=$({ time "$bin" -transmuter -infile=big.wav -outfile=o.wv -convert_to=WavPack -hh -noidtag -silent \
    >ours.log 2>&1; } 2>&1)
  ref=$({ time wavpack -q -y -hh big.wav -o big.wv 2>ref.log; } 2>&1)
  printf 'pair %d: orbisync %6.3f s   wavpack %6.3f s\n' "$i" "$ours" "$ref"
  ours_total=$(awk "BEGIN{print $ours_total + $ours}")
  ref_total=$(awk "BEGIN{print $ref_total + $ref}")
done
ls -l o.wv big.wv | awk '{printf "%-7s %10d bytes\n", $9, $5}'
# The same audio comes back from both files.
cmp <(wvunpack -q -y o.wv -o - | tail -c "$((SECONDS_ * 176400))") \
  <(wvunpack -q -y big.wv -o - | tail -c "$((SECONDS_ * 176400))") >/dev/null &&
  echo "audio: identical" || echo "audio: DIFFERENT"
printf 'encoding: orbisync / wavpack -hh, wall: %.2f\n' "$(awk "BEGIN{print $ours_total / $ref_total}")"
rm -f big.wav o.wv

echo "-- decoding"
ls -l big.wv | awk '{printf "source: %.1f MB\n", $5 / 1048576}'
cat big.wv >/dev/null
ours_total=0
ref_total=0
for i in $(seq 1 "$PAIRS"); do
  rm -f o.wav r.wav
  ours=$({ time "$bin" -transmuter -infile=big.wv -outfile=o.wav -convert_to=Wave -noidtag -silent \
    >ours.log 2>&1; } 2>&1)
  ref=$({ time wvunpack -q -y big.wv -o r.wav 2>ref.log; } 2>&1)
  printf 'pair %d: orbisync %6.3f s   wvunpack %6.3f s\n' "$i" "$ours" "$ref"
  ours_total=$(awk "BEGIN{print $ours_total + $ours}")
  ref_total=$(awk "BEGIN{print $ref_total + $ref}")
done
# The audio is the same bytes (the headers may differ).
audio=$((SECONDS_ * 176400))
cmp <(tail -c "$audio" o.wav) <(tail -c "$audio" r.wav) >/dev/null && echo "audio: identical" || echo "audio: DIFFERENT"
echo "module alone: $("$bench" big.wv)"
printf 'decoding: orbisync / wvunpack, wall: %.2f\n' "$(awk "BEGIN{print $ours_total / $ref_total}")"
