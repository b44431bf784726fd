#!/usr/bin/env bash
# The transcoding pool against the plain tools, in paired runs of one sitting:
#   - 200 short WAV files to FLAC: the pool with 1 and with 2 workers (each file one
#     converter child, "orbisync -transmuter") against `xargs -P1` and `xargs -P2` of
#     `flac -s` (each file one flac process);
#   - 1,000 small MP3 files copied unchanged by the pool (2 workers) against one `cp`.
#
#   bench/pool/run.sh [ROUNDS]     (default 3; the median of the rounds is reported)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ROUNDS=${1:-3}

for tool in sox flac lame xargs; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done

build="$ROOT/build/bench-pool"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF \
  -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --parallel "${JOBS:-2}" --target orbisync pool_bench >/dev/null
bin="$build/app/orbisync"
bench="$build/bench/pool/pool_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/pool-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry" TMPDIR="$work"
mkdir -p "$work/wav" "$work/mp3" "$work/flac" "$work/cp"

# 200 WAV files of 3 s each (44.1 kHz 16-bit stereo, tone and noise, about 0.5 MB each).
sox -n -r 44100 -c 2 -b 16 "$work/base.wav" synth 3 sine 440 pinknoise gain -6
for i in $(seq -w 1 200); do cp "$work/base.wav" "$work/wav/t$i.wav"; done
# 1,000 MP3 files of 1 s each.
sox -n -r 44100 -c 2 -b 16 "$work/short.wav" synth 1 sine 330 gain -6
lame --silent -b 128 "$work/short.wav" "$work/base.mp3"
for i in $(seq -w 1 1000); do cp "$work/base.mp3" "$work/mp3/s$i.mp3"; done
cat "$work"/wav/*.wav "$work"/mp3/*.mp3 >/dev/null

now() { date +%s.%N; }
# The driver's result line is the last line on its standard error.
pool() { "$bench" "$@" 2>&1 >/dev/null | tail -1 | cut -d' ' -f1; }
declare -A times
add() { times[$1]="${times[$1]:-} $2"; }

for round in $(seq 1 "$ROUNDS"); do
  add pool2 "$(pool convert 2 "$bin" "$work"/wav/*.wav)"
  t0=$(now)
  printf '%s\n' "$work"/wav/*.wav | xargs -P2 -I{} sh -c 'flac -s -f "$1" -o "$2/$(basename "$1" .wav).flac"' _ {} "$work/flac"
  add flac2 "$(echo "$(now) - $t0" | bc)"
  add pool1 "$(pool convert 1 "$bin" "$work"/wav/*.wav)"
  t0=$(now)
  printf '%s\n' "$work"/wav/*.wav | xargs -P1 -I{} sh -c 'flac -s -f "$1" -o "$2/$(basename "$1" .wav).flac"' _ {} "$work/flac"
  add flac1 "$(echo "$(now) - $t0" | bc)"
  add copy2 "$(pool copy 2 "$bin" "$work"/mp3/*.mp3)"
  t0=$(now)
  cp "$work"/mp3/*.mp3 "$work/cp/"
  add cp "$(echo "$(now) - $t0" | bc)"
  rm -f "$work"/cp/* "$work"/flac/*
  echo "round $round done" >&2
done

median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for k in pool2 flac2 pool1 flac1 copy2 cp; do
  printf '%-6s %8.3f s   (rounds:%s)\n' "$k" "$(median "${times[$k]}")" "${times[$k]}"
done
p2=$(median "${times[pool2]}"); p1=$(median "${times[pool1]}")
f2=$(median "${times[flac2]}"); c2=$(median "${times[copy2]}"); cp_=$(median "${times[cp]}")
echo "pool, 2 workers / xargs -P2 flac:   $(echo "scale=2; $p2 / $f2" | bc) x the time"
echo "pool throughput, 2 workers / 1:      $(echo "scale=2; $p1 / $p2" | bc) x (goal >= 1.6 = 0.8 x 2 workers)"
echo "pool copy, 1000 MP3s / cp:           $(echo "scale=2; $c2 / $cp_" | bc) x the time"
