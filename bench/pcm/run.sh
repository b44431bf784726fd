#!/usr/bin/env bash
# The PCM road of the converter against SoX and FFmpeg: one 96 kHz 24-bit 5.1 WAV file
# converted to 16-bit stereo WAV, with the same mix matrix everywhere (the converter's
# own, printed by the bench driver), no dither, times compared.
#
#   bench/pcm/run.sh [SECONDS]      (default 600: a file of about 1 GB)
#
#   orbisync -transmuter -infile=big.wav -outfile=o.wav -convert_to=Wave -bits=16 -channels=2 -noidtag -silent
#   sox -D big.wav -b 16 r.wav remix ...
#   ffmpeg -i big.wav -af pan=2c|... -c:a pcm_s16le f.wav
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SECONDS_=${1:-600}

for tool in sox ffmpeg; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed (apt-get install $tool)" >&2; exit 1; }
done

build="$ROOT/build/bench"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target orbisync pcm_bench >/dev/null
bin="$build/app/orbisync"
bench="$build/bench/pcm/pcm_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/pcm-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry"
cd "$work"

echo "== 96000 Hz 24-bit 5.1, $SECONDS_ s -> 16-bit stereo"
sox -n -r 96000 -c 6 -b 24 big.wav synth "$SECONDS_" \
  sine 440 sine 554 sine 659 sine 55 pinknoise whitenoise gain -10
ls -l big.wav | awk '{printf "source: %.1f MB\n", $5 / 1048576}'
remix=$("$bench" matrix 6 2 sox)
pan=$("$bench" matrix 6 2 ffmpeg)
echo "matrix: sox $remix"
echo "        ffmpeg $pan"

# Where the converter spends its time (perf record on a short file): per-sample reads and
# writes of the bit-depth step and the channel mixer in engine/pcm; the WAV reader and
# writer themselves only move 64 KB blocks.

# Each tool reads the file once before the timed runs, so that all three start with the
# source in the page cache.
cat big.wav >/dev/null

TIMEFORMAT='%R %U %S'
{ time "$bin" -transmuter -infile=big.wav -outfile=o.wav -convert_to=Wave -bits=16 -channels=2 -noidtag -silent \
    >ours.log 2>&1; } 2>ours.time
# shellcheck disable=SC2086
{ time sox -D big.wav -b 16 r.wav $remix 2>sox.log; } 2>sox.time
{ time ffmpeg -hide_banner -loglevel error -y -i big.wav -af "$pan" -c:a pcm_s16le f.wav 2>ffmpeg.log; } 2>ffmpeg.time

for f in o.wav r.wav f.wav; do
  printf '%-6s %s\n' "$f" "$(soxi -c "$f") ch, $(soxi -r "$f") Hz, $(soxi -b "$f") bit, $(soxi -s "$f") samples"
done
# How far apart the results are: the converter narrows to 16 bits before it mixes.
sox -m -v 1 o.wav -v -1 r.wav -n stat 2>&1 | grep -E "Maximum amplitude|RMS +amplitude" | sed 's/^/ours - sox: /'

read -r our_real our_user our_sys <ours.time
read -r sox_real sox_user sox_sys <sox.time
read -r ff_real ff_user ff_sys <ffmpeg.time
printf '%-30s %10s %10s %10s\n' "" "orbisync" "sox" "ffmpeg"
printf '%-30s %10s %10s %10s\n' "time, wall (s)" "$our_real" "$sox_real" "$ff_real"
printf '%-30s %10.3f %10.3f %10.3f\n' "time, user + system (s)" \
  "$(awk "BEGIN{print $our_user + $our_sys}")" "$(awk "BEGIN{print $sox_user + $sox_sys}")" \
  "$(awk "BEGIN{print $ff_user + $ff_sys}")"
printf '%-30s %10.2f\n' "orbisync / sox, wall" "$(awk "BEGIN{print $our_real / $sox_real}")"
printf '%-30s %10.2f\n' "orbisync / ffmpeg, wall" "$(awk "BEGIN{print $our_real / $ff_real}")"
