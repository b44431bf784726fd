#!/usr/bin/env bash
# EBU R128 integrated loudness of a stereo file: the meter the loudness effects use
# (loud_bench) against ffmpeg's ebur128 filter, in the same sitting, RUNS paired runs
# (ours, then ffmpeg). Prints each pair with both readings, and the median ratio.
#
#   bench/loudness/run.sh [SECONDS] [RUNS]      (default 600 s, 5 runs)
#
#   loud_bench x.wav
#   ffmpeg -nostats -i x.wav -af ebur128=framelog=verbose -f null -
# and with the true peak by 4x oversampling, as clipping prevention measures it:
#   loud_bench -truepeak x.wav
#   ffmpeg -nostats -i x.wav -af ebur128=framelog=verbose:peak=true -f null -
#
# Debian's ffmpeg 5.1 has no "quiet" frame log; "verbose" moves the per-frame lines below
# the default log level, which is what "quiet" asks for on later versions.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SECONDS_=${1:-600}
RUNS=${2:-5}
for tool in sox ffmpeg; do
  command -v $tool >/dev/null || { echo "run.sh: $tool is needed (apt-get install $tool)" >&2; exit 1; }
done

build="${BUILD:-$ROOT/build/bench}"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target loud_bench >/dev/null
bin="$build/bench/loudness/loud_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/loud-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== 44100 Hz 16-bit stereo, $SECONDS_ s of pink noise"
sox -R -n -r 44100 -c 2 -b 16 x.wav synth "$SECONDS_" pinknoise gain -20
cat x.wav >/dev/null

TIMEFORMAT='%R'
# pair NAME FFMPEG-FILTER [OPTIONS OF loud_bench...]
pair() {
  local name=$1 filter=$2
  shift 2
  echo "-- $name"
  local ratios=() run ours theirs ratio
  for run in $(seq 1 "$RUNS"); do
    ours=$({ time "$bin" "$@" x.wav >ours.log 2>&1; } 2>&1)
    theirs=$({ time ffmpeg -nostats -i x.wav -af "$filter" -f null - >ffmpeg.log 2>&1; } 2>&1)
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
    ratios+=("$ratio")
    echo "run $run: ours ${ours} s ($(tr '\n' ' ' <ours.log)), ffmpeg ${theirs} s" \
      "($(grep -E '^ +(I|Peak):' ffmpeg.log | tail -2 | tr -s ' ' | tr '\n' ' '))," "ratio $ratio"
  done
  median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  echo "median ratio ours/ffmpeg: $median"
}
pair "integrated loudness" ebur128=framelog=verbose
pair "integrated loudness and true peak" ebur128=framelog=verbose:peak=true -truepeak
