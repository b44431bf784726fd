#!/usr/bin/env bash
# Ogg Vorbis encoding at an average bit rate against Debian's oggenc: one 5.1 (six
# channel) 44.1 kHz source of SECONDS, encoded by the converter with "-b=128" and by
# "oggenc -b 128" in paired runs (alternating, the source in the page cache), times and
# sizes compared. Both run libvorbisenc's average set-up without bit-rate management,
# so the converter should stay within about 1.1 times oggenc. The constant bit rate
# ("-b=128 -managed") is timed too: only it runs the management.
#
#   bench/ogg/encode.sh [SECONDS] [PAIRS]      (defaults 120 and 3)
#
#   orbisync -transmuter -infile=big.wav -outfile=o.ogg -convert_to="Ogg Vorbis" -b=128 -noidtag -silent
#   oggenc -Q -b 128 -o r.ogg big.wav
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SECONDS_=${1:-120}
PAIRS=${2:-3}

for tool in sox oggenc; do
  command -v "$tool" >/dev/null || { echo "encode.sh: $tool is needed (apt-get install sox vorbis-tools)" >&2; exit 1; }
done

build="$ROOT/build/bench-ogg"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF \
  -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${ORBISYNC_JOBS:-2}" --target orbisync >/dev/null
bin="$build/app/orbisync"

work=$(mktemp -d "${TMPDIR:-/tmp}/ogg-encode-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry"
cd "$work"

# Six channels of their own: tones and noise, so that none is silent.
sox -R -n -r 44100 -c 6 -b 16 big.wav synth "$SECONDS_" sine 220 sine 330 sine 440 sine 110 pinknoise pinknoise \
  gain -6
cat big.wav >/dev/null

TIMEFORMAT='%R'
wall() { { time "$@" >/dev/null 2>&1; } 2>&1; }
ours_total=0
ref_total=0
for i in $(seq 1 "$PAIRS"); do
  rm -f o.ogg r.ogg
  ours=$(wall "$bin" -transmuter -infile=big.wav -outfile=o.ogg -convert_to="Ogg Vorbis" -b=128 -noidtag -silent)
  ref=$(wall oggenc -Q -b 128 -o r.ogg big.wav)
  printf 'pair %d: orbisync %7.3f s   oggenc %7.3f s\n' "$i" "$ours" "$ref"
  ours_total=$(awk "BEGIN{print $ours_total + $ours}")
  ref_total=$(awk "BEGIN{print $ref_total + $ref}")
done
ls -l o.ogg r.ogg | awk '{printf "%-6s %10d bytes (%.1f kbit/s)\n", $9, $5, $5 * 8 / 1000 / '"$SECONDS_"'}'
printf 'average bit rate 128: orbisync / oggenc, wall: %.2f\n' "$(awk "BEGIN{print $ours_total / $ref_total}")"
managed=$(wall "$bin" -transmuter -infile=big.wav -outfile=m.ogg -convert_to="Ogg Vorbis" -b=128 -managed -noidtag -silent)
printf 'constant bit rate 128 (managed): orbisync %.3f s\n' "$managed"
