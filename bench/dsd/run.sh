#!/usr/bin/env bash
# The DSD-to-PCM road of the converter against FFmpeg: a stereo DSD64 DSF file (two
# tones, made by bench/dsd's own modulator) decoded to 24-bit WAV at 352.8 kHz, the
# decimated rate, so that neither side resamples. Paired runs in one sitting: each
# round times the converter and then FFmpeg on the same cached file.
#
#   bench/dsd/run.sh [SECONDS] [ROUNDS]     (default 600 s, 3 rounds)
#
#   orbisync -transmuter -infile=long.dsf -outfile=o.wav -convert_to=Wave -noidtag -silent
#     (with CodecOptions\DSDDownSample1 = 6: 352.8 kHz)
#   ffmpeg -i long.dsf -c:a pcm_s24le -ar 352800 r.wav
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SECONDS_=${1:-600}
ROUNDS=${2:-3}

command -v ffmpeg >/dev/null || { echo "run.sh: ffmpeg is needed (apt-get install ffmpeg)" >&2; exit 1; }

build="$ROOT/build/bench"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF \
  -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target orbisync dsd_bench >/dev/null
bin="$build/app/orbisync"
bench="$build/bench/dsd/dsd_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/dsd-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry"
cat >"$XCLASS_XREGISTRY_LOCATION" <<'JSON'
{"HKCU":{"Software":{"Lindqvar":{"Kavora":{"CodecOptions":{"DSDDownSample1":6}}}}}}
JSON
cd "$work"

echo "== DSD64 stereo, $SECONDS_ s -> 24-bit 352800 Hz WAV, $ROUNDS rounds"
"$bench" make long.dsf "$SECONDS_"
ls -l long.dsf | awk '{printf "source: %.1f MB\n", $5 / 1048576}'
cat long.dsf >/dev/null

TIMEFORMAT='%R'
ours_total=0
ff_total=0
for round in $(seq 1 "$ROUNDS"); do
  rm -f o.wav r.wav
  ours=$( { time "$bin" -transmuter -infile=long.dsf -outfile=o.wav -convert_to=Wave -noidtag -silent \
      >ours.log 2>&1; } 2>&1 )
  ff=$( { time ffmpeg -hide_banner -loglevel error -y -i long.dsf -c:a pcm_s24le -ar 352800 r.wav \
      2>ffmpeg.log; } 2>&1 )
  printf 'round %d: orbisync %8.2f s   ffmpeg %8.2f s   ratio %.2f\n' "$round" "$ours" "$ff" \
    "$(awk "BEGIN{print $ours / $ff}")"
  ours_total=$(awk "BEGIN{print $ours_total + $ours}")
  ff_total=$(awk "BEGIN{print $ff_total + $ff}")
done

for f in o.wav r.wav; do
  printf '%-6s %s\n' "$f" "$(soxi -c "$f") ch, $(soxi -r "$f") Hz, $(soxi -b "$f") bit, $(soxi -s "$f") samples"
done
printf '%-30s %.2f\n' "orbisync / ffmpeg, wall" "$(awk "BEGIN{print $ours_total / $ff_total}")"
