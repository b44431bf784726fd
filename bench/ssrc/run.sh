#!/usr/bin/env bash
# Sample-rate converter against SoX's very-high-quality, steep resampler on the same
# signal: output length, lag, pass-band ripple, stop-band rejection and time.
#
#   bench/ssrc/run.sh [RATE [TARGET [SECONDS]]]     (default 44100 48000 600)
#
# The signal (bench driver "gen") is stereo, 64-bit float, in 5-second segments of
# pass-band tones, stop-band tones and white noise. SoX converts it with
#   sox -D in.wav -e floating-point -b 32 out.wav rate -v -s TARGET
# and the driver converts the same samples; both outputs are 32-bit float.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
FS=${1:-44100}
FT=${2:-48000}
SECONDS_=${3:-600}
CH=2

command -v sox >/dev/null || { echo "run.sh: sox is needed (apt-get install sox)" >&2; exit 1; }

build="$ROOT/build/bench"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target ssrc_bench >/dev/null
bench="$build/bench/ssrc/ssrc_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/ssrc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== $FS Hz -> $FT Hz, $CH channels, $SECONDS_ s"
"$bench" gen "$work/in.f64" "$FS" "$FT" "$CH" "$SECONDS_"
sox -t f64 -r "$FS" -c "$CH" "$work/in.f64" -e floating-point -b 64 "$work/in.wav"

TIMEFORMAT='%R %U %S'
cd "$work"
{ time sox -D in.wav -e floating-point -b 32 out.wav rate -v -s "$FT" 2>sox.log; } 2>sox.time
sox out.wav -t f32 sox.f32
{ time "$bench" convert in.f64 ours.f32 "$FS" "$FT" "$CH" >ours.log 2>&1; } 2>ours.time

read -r sox_real sox_user sox_sys <sox.time
read -r our_real our_user our_sys <ours.time
"$bench" analyze ours.f32 sox.f32 "$FS" "$FT" "$CH" "$SECONDS_"
printf '%-44s %14s %14s\n' "time, wall (s)" "$our_real" "$sox_real"
printf '%-44s %14.3f %14.3f\n' "time, user + system (s)" \
  "$(awk "BEGIN{print $our_user + $our_sys}")" "$(awk "BEGIN{print $sox_user + $sox_sys}")"
printf '%-44s %14.2f\n' "ours / sox, wall" "$(awk "BEGIN{print $our_real / $sox_real}")"
