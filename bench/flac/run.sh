#!/usr/bin/env bash
# FLAC decoding against Debian's flac: one 10-minute 44.1 kHz 16-bit stereo file packed
# with "flac -5", decoded to WAV by the converter and by flac, in paired runs
# (alternating, the source in the page cache), times compared. The same library decodes
# underneath (both check the MD5), so the converter should stay within about 1.1 times
# flac.
#
#   bench/flac/run.sh [SECONDS] [PAIRS]      (defaults 600 and 5)
#
#   orbisync -transmuter -infile=big.flac -outfile=o.wav -convert_to=Wave -noidtag -silent
#   flac -d -f -s -o r.wav big.flac
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SECONDS_=${1:-600}
PAIRS=${2:-5}

for tool in sox flac; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed (apt-get install sox flac)" >&2; exit 1; }
done

build="$ROOT/build/bench-flac"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF \
  -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${ORBISYNC_JOBS:-2}" --target orbisync flac_bench >/dev/null
bin="$build/app/orbisync"
bench="$build/bench/flac/flac_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/flac-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry"
cd "$work"

echo "== 44100 Hz 16-bit stereo, $SECONDS_ s, flac -5"
sox -R -n -r 44100 -c 2 -b 16 big.wav synth "$SECONDS_" sine 440 pinknoise gain -6
flac -s -5 big.wav -o big.flac
rm big.wav
ls -l big.flac | awk '{printf "source: %.1f MB\n", $5 / 1048576}'
cat big.flac >/dev/null

TIMEFORMAT='%R'
ours_total=0
ref_total=0
for i in $(seq 1 "$PAIRS"); do
  rm -f o.wav r.wav
  ours=$({ time "$bin" -transmuter -infile=big.flac -outfile=o.wav -convert_to=Wave -noidtag -silent \
    >ours.log 2>&1; } 2>&1)
  ref=$({ time flac -d -f -s -o r.wav big.flac 2>ref.log; } 2>&1)
  printf 'pair %d: orbisync %6.3f s   flac %6.3f s\n' "$i" "$ours" "$ref"
  ours_total=$(awk "BEGIN{print $ours_total + $ours}")
  ref_total=$(awk "BEGIN{print $ref_total + $ref}")
done
audio=$((SECONDS_ * 176400))
cmp <(tail -c "$audio" o.wav) <(tail -c "$audio" r.wav) >/dev/null && echo "audio: identical" || echo "audio: DIFFERENT"
echo "module alone: $("$bench" big.flac)"
printf 'orbisync / flac, wall: %.2f\n' "$(awk "BEGIN{print $ours_total / $ref_total}")"
