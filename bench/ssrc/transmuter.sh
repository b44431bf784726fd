#!/usr/bin/env bash
# The sample-rate converter inside whole conversions, in paired runs against the peers:
#   - a 96 kHz 24-bit 5.1 WAV to 44.1 kHz 16-bit stereo (`-freq=44100 -bits=16
#     -channels=2`, mixed down before it is resampled) against
#     `sox -D … -b 16 … channels 2 rate -v 44100`;
#   - an Opus file made from 44.1 kHz audio, decoded to WAV at its original 44.1 kHz (the
#     Opus module resamples from 48 kHz) against `opusdec --rate 44100`.
# Each round runs the peer and then every given build; CPU (user + system) and wall come
# from the shell's timing; medians are printed with the ratios to the peer.
#
#   bench/ssrc/transmuter.sh SECONDS ROUNDS ORBISYNC [ORBISYNC...]
#
# The builds share one profile folder ($XDG_DATA_HOME/Orbisync) in a scratch folder, where
# the converter keeps its measured FFT plans; a first untimed conversion makes them.
set -euo pipefail
SECONDS_=$1 ROUNDS=$2
shift 2
bins=("$@")
for tool in sox opusenc opusdec; do
  command -v "$tool" >/dev/null || { echo "transmuter.sh: $tool is needed (apt-get install sox opus-tools)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/ssrc-transmuter.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_DATA_HOME="$work/data" XCLASS_XREGISTRY_LOCATION="$work/XRegistry"
mkdir -p "$XDG_DATA_HOME/Orbisync"

sox -R -n -r 96000 -c 6 -b 24 mix.wav synth "$SECONDS_" sine 440 sine 554 sine 659 sine 55 pinknoise whitenoise gain -10
sox -R -n -r 44100 -c 2 -b 16 src.wav synth "$SECONDS_" sine 440 pinknoise gain -6
opusenc --quiet --bitrate 128 src.wav music.opus
rm src.wav
cat mix.wav music.opus >/dev/null
for b in "${bins[@]}"; do
  "$b" -transmuter -infile=mix.wav -outfile=warm.wav -convert_to=Wave -freq=44100 -bits=16 -channels=2 -noidtag -silent >/dev/null 2>&1 || true
  "$b" -transmuter -infile=music.opus -outfile=warm.wav -convert_to=Wave -noidtag -silent >/dev/null 2>&1 || true
done
rm -f warm.wav

# The shell's own timing, in milliseconds (/usr/bin/time counts in 10 ms steps, coarse
# against a peer's 0.3 s): wall, and user + system CPU of the command.
TIMEFORMAT='%3R %3U %3S'
timed() {  # file-to-append command...
  local out=$1 t
  shift
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1 | tail -1)
  awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%s %.3f\n", a[1], a[2] + a[3] }' >>"$out"
}
median() { sort -g | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
report() {  # label peer-name
  local label=$1 peer=$2 pw pc w c
  echo "== $label, $SECONDS_ s, $ROUNDS rounds, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%F %H:%M')"
  pw=$(cut -d' ' -f1 peer.txt | median)
  pc=$(cut -d' ' -f2 peer.txt | median)
  printf '%-10s wall %7.3f  cpu %7.3f\n' "$peer" "$pw" "$pc"
  for b in "${!bins[@]}"; do
    w=$(cut -d' ' -f1 "ours$b.txt" | median)
    c=$(cut -d' ' -f2 "ours$b.txt" | median)
    printf '%-10s wall %7.3f  cpu %7.3f   ours/%s: wall %.2f  cpu %.2f\n' "build$b" "$w" "$c" "$peer" \
      "$(awk "BEGIN{print $w / $pw}")" "$(awk "BEGIN{print $c / $pc}")"
  done
}

: >peer.txt
for b in "${!bins[@]}"; do : >"ours$b.txt"; done
for r in $(seq 1 "$ROUNDS"); do
  rm -f r.wav
  timed peer.txt sox -D mix.wav -b 16 r.wav channels 2 rate -v 44100
  for b in "${!bins[@]}"; do
    rm -f o.wav
    timed "ours$b.txt" "${bins[$b]}" -transmuter -infile=mix.wav -outfile=o.wav -convert_to=Wave \
      -freq=44100 -bits=16 -channels=2 -noidtag -silent
  done
done
report "96 kHz 24-bit 5.1 to 44.1 kHz 16-bit stereo" sox

: >peer.txt
for b in "${!bins[@]}"; do : >"ours$b.txt"; done
for r in $(seq 1 "$ROUNDS"); do
  rm -f r.wav
  timed peer.txt opusdec --quiet --rate 44100 music.opus r.wav
  for b in "${!bins[@]}"; do
    rm -f o.wav
    timed "ours$b.txt" "${bins[$b]}" -transmuter -infile=music.opus -outfile=o.wav -convert_to=Wave -noidtag -silent
  done
done
report "Opus (128 kbps, from 44.1 kHz) decoded to 44.1 kHz WAV" opusdec
soxi o.wav 2>/dev/null | grep -E "Sample Rate|Channels|Duration" || true
