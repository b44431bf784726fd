#!/usr/bin/env bash
# TPDF dither to 16 bits: the converter's "Bit Depth" effect against SoX's dither, on
# SECONDS of 48 kHz 24-bit stereo (a quiet tone with some noise), in the same sitting,
# RUNS paired runs (ours, then sox). Prints each pair, the median ratio of the times and
# the RMS of the noise each added (output minus source, in dBFS).
#
#   bench/dsp/run.sh [SECONDS] [RUNS]      (default 600 s, 5 runs)
#
#   orbisync -transmuter -infile=in24.wav -outfile=o.wav -convert_to=Wave -noidtag -silent
#            -dspeffect1="Bit Depth=-depth=16 -dither=tpdf"
#   sox in24.wav -b 16 r.wav dither
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SECONDS_=${1:-600}
RUNS=${2:-5}
command -v sox >/dev/null || { echo "run.sh: sox is needed (apt-get install sox)" >&2; exit 1; }

build="$ROOT/build/bench"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target orbisync dsp_bench >/dev/null
bin="$build/app/orbisync"

work=$(mktemp -d "${TMPDIR:-/tmp}/dsp-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry" HOME="$work" TMPDIR="$work"
cd "$work"

echo "== 48000 Hz 24-bit stereo, $SECONDS_ s -> 16-bit, TPDF dither"
sox -n -r 48000 -c 2 -b 24 in24.wav synth "$SECONDS_" sine 997 sine 1499 gain -30
"$build/bench/dsp/dsp_bench" 60
cat in24.wav >/dev/null

TIMEFORMAT='%R'
ratios=()
for run in $(seq 1 "$RUNS"); do
  ours=$({ time "$bin" -transmuter -infile=in24.wav -outfile=o.wav -convert_to=Wave -noidtag -silent \
      "-dspeffect1=Bit Depth=-depth=16 -dither=tpdf" >ours.log 2>&1; } 2>&1)
  theirs=$({ time sox in24.wav -b 16 r.wav dither 2>sox.log; } 2>&1)
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
  ratios+=("$ratio")
  echo "run $run: ours ${ours} s, sox ${theirs} s, ratio $ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "median ratio ours/sox: $median"
for f in o.wav r.wav; do
  printf '%-6s %s, noise ' "$f" "$(soxi -b "$f") bit, $(soxi -s "$f") samples"
  sox -m -v 1 "$f" -v -1 in24.wav -n stats 2>&1 | awk '/RMS lev dB/ { print $4 " dBFS RMS" }'
done
