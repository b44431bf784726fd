#!/usr/bin/env bash
# Checks that two builds of the converter give byte-identical resampled outputs: the
# benchmark rows plus a spread of rate pairs, channel counts and sample types that reach
# every path of the sample-rate converter (up, down, oversampling 1, 2 and 3), and bit-depth
# changes alone.
#
#   bench/ssrc/identical.sh OLD_ORBISYNC NEW_ORBISYNC
#
# Prints one MD5 per output of NEW and fails when any differs from OLD's.
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
command -v sox >/dev/null || { echo "identical.sh: sox is needed (apt-get install sox)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ssrc-identical.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XCLASS_XREGISTRY_LOCATION="$work/XRegistry"
cd "$work"

# Repeatable inputs (-R seeds the noise generators).
sox -R -n -r 96000 -c 6 -b 24 mix.wav synth 60 sine 440 sine 554 sine 659 sine 55 pinknoise whitenoise gain -10
sox -R -n -r 44100 -c 2 -b 24 up.wav synth 120 sine 440 pinknoise gain -6
sox -R -n -r 96000 -c 2 -b 24 down.wav synth 120 sine 1000 pinknoise gain -6
sox -R -n -r 44100 -c 2 -b 16 one.wav synth 1 sine 440 gain -3
sox -R -n -r 48000 -c 1 -b 16 mono.wav synth 7 sine 300 whitenoise gain -4
sox -R -n -r 22050 -c 3 -e floating-point -b 32 f3.wav synth 5 sine 200 pinknoise whitenoise gain 2
sox -R -n -r 8000 -c 2 -b 8 low.wav synth 3 sine 100 whitenoise gain -1

cases=(
  "mix.wav -bits=16 -channels=2"
  "up.wav -freq=48000 -bits=float"
  "down.wav -freq=44100 -bits=16"
  "one.wav -bits=24"
  "up.wav -freq=96000"
  "up.wav -freq=32000 -bits=16"
  "down.wav -freq=48000 -bits=float"
  "mono.wav -freq=44100"
  "mono.wav -freq=22050 -bits=24"
  "mono.wav -freq=8000"
  "mono.wav -freq=192000 -bits=float"
  "f3.wav -freq=44100"
  "f3.wav -freq=11025"
  "f3.wav -freq=48000 -bits=16"
  "low.wav -freq=44100"
  "low.wav -freq=11025 -bits=16"
  "one.wav -freq=88200 -bits=24"
  "mix.wav -freq=44100 -bits=24"
  "down.wav -bits=16"
  "f3.wav -bits=16"
  "low.wav -bits=float"
  "mono.wav -bits=24 -channels=1"
)
status=0
for c in "${cases[@]}"; do
  # shellcheck disable=SC2086
  set -- $c
  in=$1
  shift
  "$old" -transmuter -infile="$in" -outfile=a.wav -convert_to=Wave "$@" -noidtag -silent >/dev/null 2>&1
  "$new" -transmuter -infile="$in" -outfile=b.wav -convert_to=Wave "$@" -noidtag -silent >/dev/null 2>&1
  a=$(md5sum <a.wav | cut -d' ' -f1)
  b=$(md5sum <b.wav | cut -d' ' -f1)
  if [ "$a" = "$b" ]; then
    printf '%s  same  %s\n' "$b" "$c"
  else
    printf '%s  DIFF  %s (was %s)\n' "$b" "$c" "$a"
    status=1
  fi
  rm -f a.wav b.wav
done
exit $status
