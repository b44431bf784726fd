#!/usr/bin/env bash
# The library encoders against the reference programs: a 10-minute 44.1 kHz 16-bit stereo
# WAV to FLAC at levels 5 and 8, to WavPack -hh and to Apple Lossless (against ffmpeg's
# encoder), paired runs in one sitting (ours,
# theirs, ours, theirs, ...), the best of each compared, and the sizes.
#
#   bench/flacenc/run.sh [SECONDS] [ROUNDS]      (default 600 s, 3 rounds)
#
#   orbisync -transmuter -infile=in.wav -outfile=o5.flac -convert_to=FLAC -noidtag -silent
#   flac -5 in.wav -o r5.flac           (and -compression-level-8 / flac -8)
#   orbisync -transmuter -infile=in.wav -outfile=o.wv -convert_to=WavPack -hh -noidtag -silent
#   wavpack -hh in.wav -o r.wv
#   orbisync -transmuter -infile=in.wav -outfile=o.m4a "-convert_to=Apple Lossless" -noidtag -silent
#   ffmpeg -v error -i in.wav -c:a alac -y r.m4a
#
# The driver flacenc_bench feeds the same PCM through the encoder bodies alone (no
# decoder, no program start).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SECONDS_=${1:-600}
ROUNDS=${2:-3}

for tool in sox flac wavpack ffmpeg; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done

build="$ROOT/build/bench-flacenc"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF \
  -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target orbisync flacenc_bench >/dev/null
bin="$build/app/orbisync"
bench="$build/bench/flacenc/flacenc_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/flacenc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry"
cd "$work"

# A tone over pink noise in each channel.
sox -n -r 44100 -c 2 -b 16 in.wav synth "$SECONDS_" pinknoise synth "$SECONDS_" sine mix 220 gain -8
cat in.wav >/dev/null

TIMEFORMAT='%R'
wall() { { time "$@" >/dev/null 2>&1; } 2>&1; }
best() { sort -g | head -1; }
size() { stat -c %s "$1"; }

for f in f5.ours f5.driver f5.ref f8.ours f8.driver f8.ref wv.ours wv.driver wv.ref al.ours al.driver al.ref; do : >"$f"; done
for ((i = 0; i < ROUNDS; i++)); do
  wall "$bin" -transmuter -infile=in.wav -outfile=o5.flac -convert_to=FLAC -noidtag -silent >>f5.ours
  wall flac -s -f -5 in.wav -o r5.flac >>f5.ref
  wall "$bench" flac in.wav d5.flac "" >>f5.driver
  wall "$bin" -transmuter -infile=in.wav -outfile=o8.flac -convert_to=FLAC -compression-level-8 -noidtag -silent >>f8.ours
  wall flac -s -f -8 in.wav -o r8.flac >>f8.ref
  wall "$bench" flac in.wav d8.flac "-compression-level-8" >>f8.driver
  wall "$bin" -transmuter -infile=in.wav -outfile=o.wv -convert_to=WavPack -hh -noidtag -silent >>wv.ours
  wall wavpack -q -y -hh in.wav -o r.wv >>wv.ref
  wall "$bench" wavpack in.wav d.wv "-hh" >>wv.driver
  wall "$bin" -transmuter -infile=in.wav -outfile=o.m4a "-convert_to=Apple Lossless" -noidtag -silent >>al.ours
  wall ffmpeg -v error -i in.wav -c:a alac -y r.m4a >>al.ref
  wall "$bench" alac in.wav d.m4a "" >>al.driver
done

printf '%-22s %12s %12s %8s\n' "size (bytes)" "orbisync" "program" "ratio"
for pair in "flac -5:o5.flac:r5.flac" "flac -8:o8.flac:r8.flac" "wavpack -hh:o.wv:r.wv" "ffmpeg alac:o.m4a:r.m4a"; do
  IFS=: read -r name ours ref <<<"$pair"
  printf '%-22s %12d %12d %8.4f\n' "$name" "$(size "$ours")" "$(size "$ref")" \
    "$(awk "BEGIN{print $(size "$ours") / $(size "$ref")}")"
done
printf '%-22s %10s %10s %10s %8s %8s\n' "best wall (s)" "orbisync" "driver" "program" "o/p" "d/p"
for kind in f5:"flac -5" f8:"flac -8" wv:"wavpack -hh" al:"ffmpeg alac"; do
  k=${kind%%:*}; name=${kind#*:}
  o=$(best <"$k.ours"); d=$(best <"$k.driver"); r=$(best <"$k.ref")
  printf '%-22s %10s %10s %10s %8.3f %8.3f\n' "$name" "$o" "$d" "$r" "$(awk "BEGIN{print $o / $r}")" \
    "$(awk "BEGIN{print $d / $r}")"
done
