#!/usr/bin/env bash
# The "Resample", "Lowpass" and "Graphic Equalizer" effects against sox, on SECONDS of 44.1 kHz stereo white
# noise, in the same sitting, RUNS paired runs each (ours, then sox). Prints each pair,
# the median ratio of the times, and the gain of each output over the input in a few
# bands (pass band, transition, stop band) for both tools; for the resampler also the
# highest level a 24-bit sweep leaves in the image band.
#
#   bench/dsp2/run.sh [SECONDS] [RUNS]      (default 300 s, 5 runs)
#
#   Resample, 32-bit float in and out:
#     orbisync -transmuter -infile=inf.wav -outfile=o.wav -convert_to=Wave -noidtag -silent
#              -dspeffect1="Resample=-frequency=48000"
#     sox inf.wav -e floating-point -b 32 r.wav rate -v -s 48000
#   Lowpass, 24-bit in and out:
#     orbisync ... -infile=in24.wav -dspeffect1="Lowpass=-freq=16000"
#     sox in24.wav r.wav sinc -16000
#   Graphic equaliser, 24-bit in and out, every other band +6 dB, the others -6 dB:
#     orbisync ... -infile=in24.wav -dspeffect1="Graphic Equalizer=-EQ=..."
#     sox in24.wav r.wav equalizer F 0.5o +6 ... (a peaking filter at each band's centre;
#     not the same response, the nearest peer sox has)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SECONDS_=${1:-300}
RUNS=${2:-5}
command -v sox >/dev/null || { echo "run.sh: sox is needed (apt-get install sox)" >&2; exit 1; }

build="$ROOT/build/bench"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target orbisync dsp2_bench >/dev/null
bin="$build/app/orbisync"
driver="$build/bench/dsp2/dsp2_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/dsp2-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry" HOME="$work" TMPDIR="$work"
cd "$work"

sox -R -n -r 44100 -c 2 -e floating-point -b 32 inf.wav synth "$SECONDS_" whitenoise gain -6
sox -R inf.wav -b 24 in24.wav
"$driver" speed 60
TIMEFORMAT='%R'

# pair NAME OURS-EFFECT INPUT SOX-ARGS...
pair() {
  local name=$1 effect=$2 input=$3
  shift 3
  echo "== $name, $SECONDS_ s"
  cat "$input" >/dev/null
  local ratios=() run ours theirs ratio
  for run in $(seq 1 "$RUNS"); do
    ours=$({ time "$bin" -transmuter "-infile=$input" -outfile=o.wav -convert_to=Wave -noidtag -silent \
        "-dspeffect1=$effect" >ours.log 2>&1; } 2>&1)
    theirs=$({ time sox "$input" "$@" 2>sox.log; } 2>&1)
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
    ratios+=("$ratio")
    echo "run $run: ours ${ours} s, sox ${theirs} s, ratio $ratio"
  done
  echo "median ratio ours/sox: $(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
}

pair "Resample 44.1 -> 48 kHz" "Resample=-frequency=48000" inf.wav -e floating-point -b 32 r.wav rate -v -s 48000
for f in o.wav r.wav; do
  echo "$f ($(soxi -r "$f") Hz, $(soxi -s "$f") samples): gain over the input"
  "$driver" response inf.wav "$f" 1000 18000 20000 21000 21500 22000 22100 22200 22200 24000
done

# The image band once more with a tone instead of noise: a 10 s sweep from 20 Hz to
# 21.9 kHz at -1 dBFS, 24-bit, whose images would fall between 22.2 and 24 kHz.
sox -n -r 44100 -b 24 -c 2 sweep.wav synth 10 sine 20-21900 gain -1
"$bin" -transmuter -infile=sweep.wav -outfile=so.wav -convert_to=Wave -noidtag -silent \
  "-dspeffect1=Resample=-frequency=48000" >ours.log 2>&1
sox sweep.wav sr.wav rate -v -s 48000
for f in so.wav sr.wav; do
  echo "$f ($(soxi -b "$f") bit): the sweep's highest single-frequency level"
  "$driver" peak "$f" 22100 22200 22200 24000
done

pair "Lowpass 16 kHz" "Lowpass=-freq=16000" in24.wav r.wav sinc -16000
for f in o.wav r.wav; do
  echo "$f: gain over the input"
  "$driver" response in24.wav "$f" 1000 15000 15500 16000 16000 16500 16500 17000 17000 18000 18000 22000
done

# The equaliser: 18 bands at alternating +-6 dB.
eq=""
soxeq=()
edges=(46.25 65.41 92.50 130.81 185.00 261.63 369.99 523.25 739.99 1046.50 1479.98 2093.00 2959.96 4186.01 5919.91 8372.02 11839.82 16744.04 22050)
for band in $(seq 0 17); do
  gain=$(( band % 2 == 0 ? 60 : -60 ))
  eq="$eq${eq:+, }$gain"
  centre=$(awk -v a="${edges[$band]}" -v b="${edges[$((band + 1))]}" 'BEGIN { printf "%.1f", sqrt(a * b) }')
  soxeq+=(equalizer "$centre" 0.5o "$(( gain / 10 ))")
done
pair "Graphic equaliser, 18 bands" "Graphic Equalizer=-EQ=\"$eq\"" in24.wav r.wav "${soxeq[@]}"
