#!/usr/bin/env bash
# The converter's PCM road against SoX, row by row, in one sitting: bit depth and channel
# mix, rate up, rate down, and the start of a conversion (a 1 s file). Each row is run
# RUNS times as interleaved rounds (ours, sox, sox --multi-threaded[, before]) and the
# medians are compared: against sox as it runs by default (one thread) and against sox
# with its own parallel channel processing (its OpenMP threads told to sleep while they
# wait: spinning, their default, made it 20 times slower on a busy machine). The converter
# filters the channels of a resampled stream on threads of its own, so its wall clock and
# its CPU time part ways.
#
#   bench/pcm/road.sh [RUNS]                 (default 7)
#   BEFORE=/path/to/older/orbisync bench/pcm/road.sh    adds that binary as a last column
#   BUILD=build/other bench/pcm/road.sh                 a Release build folder of one's own
#
# Times are wall clock and user + system CPU (of every thread); on a busy machine the CPU
# columns are the ones to read.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
RUNS=${1:-7}
BEFORE=${BEFORE:-}

command -v sox >/dev/null || { echo "road.sh: sox is needed (apt-get install sox)" >&2; exit 1; }

build=${BUILD:-"$ROOT/build/bench"}
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF \
  -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target orbisync pcm_bench >/dev/null
bin="$build/app/orbisync"
bench="$build/bench/pcm/pcm_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/pcm-road.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry"
cd "$work"

sox -n -r 96000 -c 6 -b 24 mix.wav synth 60 sine 440 sine 554 sine 659 sine 55 pinknoise whitenoise gain -10
sox -n -r 44100 -c 2 -b 24 up.wav synth 120 sine 440 pinknoise gain -6
sox -n -r 96000 -c 2 -b 24 down.wav synth 120 sine 1000 pinknoise gain -6
sox -n -r 44100 -c 2 -b 16 one.wav synth 1 sine 440 gain -3
remix=$("$bench" matrix 6 2 sox)
cat mix.wav up.wav down.wav one.wav >/dev/null

TIMEFORMAT='%3R %3U %3S'
# REPEAT runs of a command in one timed stretch: prints "wall cpu" per run. The start-up
# row repeats its short command, so that the shell's millisecond clock and the cost of
# starting each timing do not swamp a difference of a millisecond or two.
REPEAT=1
timed() {
  local t
  t=$({ time for ((r = 0; r < REPEAT; ++r)); do "$@" >/dev/null 2>&1; done; } 2>&1 | tail -1)
  awk -v t="$t" -v n="$REPEAT" 'BEGIN { split(t, a, " "); printf "%.4f %.4f\n", a[1] / n, (a[2] + a[3]) / n }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours() { local b=$1 in=$2; shift 2; timed "$b" -transmuter -infile="$in" -outfile=o.wav -convert_to=Wave "$@" -noidtag -silent; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

row() { # name input "orbisync options" sox arguments...
  local name=$1 in=$2 opts=$3; shift 3
  : >ours.t; : >sox.t; : >soxmt.t; : >before.t
  for ((i = 0; i < RUNS; ++i)); do
    # shellcheck disable=SC2086
    ours "$bin" "$in" $opts >>ours.t
    timed sox "$@" >>sox.t
    OMP_WAIT_POLICY=passive timed sox --multi-threaded "$@" >>soxmt.t
    # shellcheck disable=SC2086
    [ -z "$BEFORE" ] || ours "$BEFORE" "$in" $opts >>before.t
  done
  local ow oc sw sc mw mc
  ow=$(cut -d' ' -f1 ours.t | median); oc=$(cut -d' ' -f2 ours.t | median)
  sw=$(cut -d' ' -f1 sox.t | median); sc=$(cut -d' ' -f2 sox.t | median)
  mw=$(cut -d' ' -f1 soxmt.t | median); mc=$(cut -d' ' -f2 soxmt.t | median)
  printf '%-34s %7s %7s | %7s %7s %6s %6s | %7s %7s %6s %6s' "$name" "$ow" "$oc" \
    "$sw" "$sc" "$(ratio "$ow" "$sw")" "$(ratio "$oc" "$sc")" \
    "$mw" "$mc" "$(ratio "$ow" "$mw")" "$(ratio "$oc" "$mc")"
  if [ -n "$BEFORE" ]; then
    local bw bc
    bw=$(cut -d' ' -f1 before.t | median); bc=$(cut -d' ' -f2 before.t | median)
    printf ' | %7s %7s %6s %6s' "$bw" "$bc" "$(ratio "$bw" "$sw")" "$(ratio "$bc" "$sc")"
  fi
  printf '\n'
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, $RUNS paired rounds, medians"
printf '%-34s %15s | %29s | %29s' "" "ours" "sox (one thread)" "sox --multi-threaded"
[ -z "$BEFORE" ] || printf ' | %29s' "before (ratio to sox)"
printf '\n%-34s %7s %7s | %7s %7s %6s %6s | %7s %7s %6s %6s' "work" "wall s" "cpu s" \
  "wall s" "cpu s" "wall" "cpu" "wall s" "cpu s" "wall" "cpu"
[ -z "$BEFORE" ] || printf ' | %7s %7s %6s %6s' "wall s" "cpu s" "wall" "cpu"
printf '\n'
# shellcheck disable=SC2086
row "96k 24-bit 5.1 60 s -> 16-bit 2ch" mix.wav "-bits=16 -channels=2" -D mix.wav -b 16 r.wav $remix
row "44.1k 24-bit 120 s -> 48k float" up.wav "-freq=48000 -bits=float" \
  -D up.wav -e floating-point -b 32 r.wav rate -v -s 48000
row "96k 24-bit 120 s -> 44.1k 16-bit" down.wav "-freq=44100 -bits=16" \
  -D down.wav -b 16 r.wav rate -v -s 44100
REPEAT=20 row "1 s 16-bit -> 24-bit (start-up)" one.wav "-bits=24" -D one.wav -b 24 r.wav
