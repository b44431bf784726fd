#!/usr/bin/env bash
# The pipe to the outside encoders against the programs run on the file themselves: a
# 10-minute 44.1 kHz 16-bit stereo WAV to mp3 at -V 2 and to Opus at 128 kbit/s, paired
# runs in one sitting (ours, theirs, ours, theirs, ...), the best of each compared.
#
#   bench/encoders/run.sh [SECONDS] [ROUNDS]      (default 600 s, 3 rounds)
#
#   orbisync -transmuter -infile=in.wav -outfile=o.mp3 -convert_to="mp3 (Lame)" -V=2 -noidtag -silent
#   lame -V 2 --noreplaygain in.wav r.mp3
#   orbisync -transmuter -infile=in.wav -outfile=o.opus -convert_to=Opus -bitrate=128 -noidtag -silent
#   opusenc --bitrate 128 in.wav r.opus
#
# The driver encoders_bench feeds the same PCM through the encoder bodies alone (no
# decoder), which shows what the pipe itself costs.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SECONDS_=${1:-600}
ROUNDS=${2:-3}

for tool in sox lame opusenc; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done

build="$ROOT/build/bench-encoders"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF \
  -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target orbisync encoders_bench >/dev/null
bin="$build/app/orbisync"
bench="$build/bench/encoders/encoders_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/encoders-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry"
cd "$work"

sox -n -r 44100 -c 2 -b 16 in.wav synth "$SECONDS_" sine 440 pinknoise gain -6
cat in.wav >/dev/null

TIMEFORMAT='%R'
wall() { { time "$@" >/dev/null 2>&1; } 2>&1; }
best() { sort -g | head -1; }

: >mp3.ours; : >mp3.driver; : >mp3.lame; : >opus.ours; : >opus.driver; : >opus.opusenc
for ((i = 0; i < ROUNDS; i++)); do
  wall "$bin" -transmuter -infile=in.wav -outfile=o.mp3 -convert_to="mp3 (Lame)" -V=2 -noidtag -silent >>mp3.ours
  wall lame --quiet -V 2 --noreplaygain in.wav r.mp3 >>mp3.lame
  wall "$bench" mp3 in.wav d.mp3 "-V=2" >>mp3.driver
  wall "$bin" -transmuter -infile=in.wav -outfile=o.opus -convert_to=Opus -bitrate=128 -noidtag -silent >>opus.ours
  wall opusenc --quiet --bitrate 128 in.wav r.opus >>opus.opusenc
  wall "$bench" opus in.wav d.opus "-bitrate=128" >>opus.driver
done

ls -l o.mp3 r.mp3 o.opus r.opus | awk '{printf "%-7s %10d bytes\n", $9, $5}'
m_o=$(best <mp3.ours); m_d=$(best <mp3.driver); m_r=$(best <mp3.lame)
o_o=$(best <opus.ours); o_d=$(best <opus.driver); o_r=$(best <opus.opusenc)
printf '%-28s %10s %10s %10s\n' "best wall (s)" "orbisync" "driver" "program"
printf '%-28s %10s %10s %10s\n' "mp3 -V 2" "$m_o" "$m_d" "$m_r"
printf '%-28s %10s %10s %10s\n' "opus 128 kbit/s" "$o_o" "$o_d" "$o_r"
printf '%-28s %10.3f\n' "mp3: orbisync / lame" "$(awk "BEGIN{print $m_o / $m_r}")"
printf '%-28s %10.3f\n' "mp3: driver / lame" "$(awk "BEGIN{print $m_d / $m_r}")"
printf '%-28s %10.3f\n' "opus: orbisync / opusenc" "$(awk "BEGIN{print $o_o / $o_r}")"
printf '%-28s %10.3f\n' "opus: driver / opusenc" "$(awk "BEGIN{print $o_d / $o_r}")"
