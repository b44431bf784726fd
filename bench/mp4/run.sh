#!/usr/bin/env bash
# Reading every sample of a long AAC file through the MP4 library (open, then each frame in
# order through the M4A file object) against ffprobe listing the same file's packets.
# The file is made with ffmpeg first (default one hour of 44.1 kHz stereo at 128 kb/s).
#
#   bench/mp4/run.sh [SECONDS] [RUNS]      (defaults 3600 and 3)
#
#   mp4_bench long.m4a
#   ffprobe -v error -select_streams a -show_packets long.m4a
#
# Each run times both tools back to back (paired), so that both see the same machine load;
# a second file of half the length shows whether the time grows in proportion to the size.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SECONDS_=${1:-3600}
RUNS=${2:-3}

for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed (apt-get install ffmpeg)" >&2; exit 1; }
done

build="$ROOT/build/bench"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target mp4_bench >/dev/null
bench="$build/bench/mp4/mp4_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/mp4-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

half=$((SECONDS_ / 2))
echo "== AAC, 44100 Hz stereo 128 kb/s: $SECONDS_ s and $half s"
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$SECONDS_" \
  -ac 2 -c:a aac -b:a 128k -movflags +faststart long.m4a
ffmpeg -nostdin -hide_banner -loglevel error -y -i long.m4a -t "$half" -c copy -movflags +faststart half.m4a
ls -l long.m4a half.m4a | awk '{printf "%s: %.1f MB\n", $9, $5 / 1048576}'
cat long.m4a half.m4a >/dev/null

"$bench" long.m4a
echo "ffprobe packets: $(ffprobe -v error -select_streams a -show_entries packet=size -of csv long.m4a | grep -c "^packet")"

TIMEFORMAT='%R'
ours=() theirs=() ours_half=()
for ((i = 1; i <= RUNS; i++)); do
  t1=$({ time "$bench" long.m4a >/dev/null; } 2>&1)
  t2=$({ time ffprobe -v error -select_streams a -show_packets long.m4a >/dev/null; } 2>&1)
  t3=$({ time "$bench" half.m4a >/dev/null; } 2>&1)
  printf 'run %d: orbisync %ss, ffprobe %ss, orbisync on half the file %ss\n' "$i" "$t1" "$t2" "$t3"
  ours+=("$t1") theirs+=("$t2") ours_half+=("$t3")
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
o=$(median "${ours[@]}")
f=$(median "${theirs[@]}")
h=$(median "${ours_half[@]}")
printf '%-36s %8s\n' "median, orbisync (s)" "$o"
printf '%-36s %8s\n' "median, ffprobe -show_packets (s)" "$f"
printf '%-36s %8.3f\n' "orbisync / ffprobe" "$(awk "BEGIN{print $o / $f}")"
printf '%-36s %8.2f\n' "orbisync, whole / half file" "$(awk "BEGIN{print ($h > 0 ? $o / $h : 0)}")"
