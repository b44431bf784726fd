#!/usr/bin/env bash
# FLAC to MP3 (LAME -V 2) through the pool against the plain tools, in paired runs of one
# sitting: the pool with N workers (each file one converter child, "orbisync -transmuter",
# whose decoder feeds lame) against `xargs -P N` running `flac -dc | lame -V2` per file,
# for N = 1, 2 and the machine's cores. Each pair's order alternates between rounds.
#
#   bench/pool/mp3.sh [ROUNDS] [FILES]     (defaults 3 and 48; medians are reported)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$ROOT/scripts/common.sh"
setup_ccache
ROUNDS=${1:-3}
FILES=${2:-48}

for tool in sox flac lame xargs bc; do
  command -v "$tool" >/dev/null || { echo "mp3.sh: $tool is needed" >&2; exit 1; }
done

build="$ROOT/build/bench-pool"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF \
  -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --parallel "${JOBS:-2}" --target orbisync pool_bench >/dev/null
bin="$build/app/orbisync"
bench="$build/bench/pool/pool_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/pool-mp3.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry" TMPDIR="$work"
mkdir -p "$work/flac" "$work/out"

# FILES FLAC files of 10 s each (44.1 kHz 16-bit stereo, tone and noise).
sox -n -r 44100 -c 2 -b 16 "$work/base.wav" synth 10 sine 440 pinknoise gain -6
flac -s "$work/base.wav" -o "$work/base.flac"
for i in $(seq -w 1 "$FILES"); do cp "$work/base.flac" "$work/flac/t$i.flac"; done
cat "$work"/flac/*.flac >/dev/null
cores=$(nproc)

now() { date +%s.%N; }
pool() { "$bench" mp3 "$1" "$bin" "$work"/flac/*.flac 2>&1 >/dev/null | tail -1 | cut -d' ' -f1; }
tools() {
  local t0
  t0=$(now)
  printf '%s\n' "$work"/flac/*.flac |
    xargs -P"$1" -I{} sh -c 'flac -s -dc "$1" | lame --silent -V2 - "$2/$(basename "$1" .flac).mp3"' _ {} "$work/out"
  echo "$(now) - $t0" | bc
}
declare -A times
add() { times[$1]="${times[$1]:-} $2"; }

for round in $(seq 1 "$ROUNDS"); do
  for n in 1 2 "$cores"; do
    if [ $((round % 2)) -eq 1 ]; then
      add "pool$n" "$(pool "$n")"; add "xargs$n" "$(tools "$n")"
    else
      add "xargs$n" "$(tools "$n")"; add "pool$n" "$(pool "$n")"
    fi
    rm -f "$work"/out/*
  done
  echo "round $round done, load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
done

median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for n in 1 2 "$cores"; do
  p=$(median "${times[pool$n]}"); x=$(median "${times[xargs$n]}")
  printf 'N=%-3s pool %7.3f s  xargs flac|lame %7.3f s  ratio %.2f   (pool:%s; xargs:%s)\n' "$n" "$p" "$x" \
    "$(echo "$p / $x" | bc -l)" "${times[pool$n]}" "${times[xargs$n]}"
done
