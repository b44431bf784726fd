#!/usr/bin/env bash
# Paired runs of the sample-rate converter against SoX's very-high-quality, steep
# resampler on bench/ssrc/run.sh's signal: ROUNDS rounds, each running sox and then every
# given converter build (alternating, the input in the page cache), with CPU (user +
# system) and wall time from each process. Prints the medians and the ratios to sox, and
# the quality figures of the first build's output (as run.sh prints them).
#
#   bench/ssrc/paired.sh RATE TARGET SECONDS ROUNDS SSRC_BENCH [SSRC_BENCH...]
#
# SSRC_BENCH is a built bench/ssrc/ssrc_bench (for instance of the build before a change
# and of the one after it).
set -euo pipefail
FS=$1 FT=$2 SECONDS_=$3 ROUNDS=$4
shift 4
benches=("$@")
CH=2
command -v sox >/dev/null || { echo "paired.sh: sox is needed (apt-get install sox)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/ssrc-paired.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"${benches[0]}" gen in.f64 "$FS" "$FT" "$CH" "$SECONDS_"
sox -t f64 -r "$FS" -c "$CH" in.f64 -e floating-point -b 64 in.wav
cat in.f64 in.wav >/dev/null

# Prints "wall cpu" of one command.
timed() {
  /usr/bin/time -f '%e %U %S' -o t.txt "$@" >/dev/null 2>&1
  awk '{printf "%s %.3f\n", $1, $2 + $3}' t.txt
}
median() { sort -g | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

: >sox.txt
for b in "${!benches[@]}"; do : >"ours$b.txt"; done
for r in $(seq 1 "$ROUNDS"); do
  timed sox -D in.wav -e floating-point -b 32 out.wav rate -v -s "$FT" >>sox.txt
  for b in "${!benches[@]}"; do
    timed "${benches[$b]}" convert in.f64 "ours$b.f32" "$FS" "$FT" "$CH" >>"ours$b.txt"
  done
done
sox out.wav -t f32 sox.f32
echo "== $FS Hz -> $FT Hz, $CH channels, $SECONDS_ s, $ROUNDS rounds, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%F %H:%M')"
sw=$(cut -d' ' -f1 sox.txt | median)
sc=$(cut -d' ' -f2 sox.txt | median)
printf '%-10s wall %7.3f  cpu %7.3f\n' sox "$sw" "$sc"
for b in "${!benches[@]}"; do
  w=$(cut -d' ' -f1 "ours$b.txt" | median)
  c=$(cut -d' ' -f2 "ours$b.txt" | median)
  printf '%-10s wall %7.3f  cpu %7.3f   ours/sox: wall %.2f  cpu %.2f\n' "build$b" "$w" "$c" \
    "$(awk "BEGIN{print $w / $sw}")" "$(awk "BEGIN{print $c / $sc}")"
done
for b in "${!benches[@]}"; do
  echo "-- build$b quality"
  "${benches[$b]}" analyze "ours$b.f32" sox.f32 "$FS" "$FT" "$CH" "$SECONDS_"
done
if [ "${#benches[@]}" -gt 1 ]; then
  "${benches[-1]}" compare ours0.f32 "ours$((${#benches[@]} - 1)).f32"
fi
