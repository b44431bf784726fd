#!/usr/bin/env bash
# The sync engine over a library of 10,000 small files, in paired runs of one sitting:
#   - a first copy-only sync of the library into an empty folder ("Type" 2, ".mp3" in
#     "Copy1To1", the library's sub-paths kept) against `rsync -a` of the same tree;
#   - a re-sync of the unchanged library into that folder against `rsync -a` of the
#     unchanged tree into its earlier copy.
# The engine syncs every stored copy's data to the disk before the copy takes its name
# (in groups: one sync of the file system per group of copies); `rsync -a` syncs
# nothing, so where this rsync has --fsync (3.2.4 and later) `rsync -a --fsync` of the
# same tree is timed too, as the peer that gives the same guarantee.
# Each sync is one process of bench/sync's driver, which starts the engine, runs the
# sync by request and waits for its end; both the run's own time (request to result) and
# the process's time are printed (the driver's lines: run seconds, seconds since the
# process started, the run's "Library contains" line). /usr/bin/time gives every
# process's CPU time (user + system) and peak memory, the engine's and rsync's alike.
#
#   bench/sync/run.sh [ROUNDS] [FILES]     (defaults 3 and 10000; medians are reported)
#
# The memory of a first sync, by the size and shape of the library:
#
#   bench/sync/run.sh memory [ROUNDS] [SIZES]   (defaults 1 and "2000 20000 100000")
#
# For each size a library of that many files over 200 folders and one of them all in one
# folder; each first sync (one process, as above) paired with `rsync -a` of the same tree
# in the same sitting. The start is the peak of a first sync of a library of one file
# (the program, the engine and the converter's setup); each line gives the peak, what
# lies above the start per file, and the ratio to rsync's peak. The goal: at most 1 KB a
# file above the start, whatever the shape.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$ROOT/scripts/common.sh"
setup_ccache
MODE=time
if [ "${1:-}" = memory ]; then
  MODE=memory
  shift
  ROUNDS=${1:-1}
  SIZES=${2:-2000 20000 100000}
else
  ROUNDS=${1:-3}
  FILES=${2:-10000}
fi

for tool in sox lame rsync bc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done

build="$ROOT/build/bench-sync"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF \
  -DORBISYNC_BUILD_BENCH=ON -DORBISYNC_BUILD_SYNC_DRIVER=ON >/dev/null
cmake --build "$build" --parallel "${JOBS:-2}" --target orbisync sync_bench >/dev/null
bin="$build/app/orbisync"
bench="$build/bench/sync/sync_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/sync-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"

now() { date +%s.%N; }
fsync=
rsync --help 2>/dev/null | grep -- '--fsync' >/dev/null && fsync=1
declare -A times
add() { times[$1]="${times[$1]:-} $2"; }
# Runs a command under /usr/bin/time; its CPU seconds and peak memory (KB) go to KEY_cpu
# and KEY_mem, its standard output to $work/out.
timed() {
  local key=$1
  shift
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" >"$work/out"
  add "${key}_cpu" "$(awk '{print $1 + $2}' "$work/time")"
  add "${key}_mem" "$(awk '{print $3}' "$work/time")"
}

# Small MP3 files (a quarter second each, with tags).
sox -n -r 44100 -c 2 -b 16 "$work/short.wav" synth 0.25 sine 330 gain -6
lame --silent -b 128 --ta "Bench Artist" --tl "Bench Album" --tt "Bench" "$work/short.wav" "$work/base.mp3"

if [ "$MODE" = memory ]; then
  # library DIR FILES FOLDERS: FILES copies of the MP3 spread evenly over FOLDERS folders
  # (tee writes up to 1000 of them per process).
  library() {
    local dir=$1 files=$2 folders=$3 f n made=0
    rm -rf "$dir"
    for f in $(seq 1 "$folders"); do
      n=$(( files * f / folders - made ))
      made=$(( made + n ))
      mkdir -p "$dir/f$f"
      local i=1
      while [ "$i" -le "$n" ]; do
        local last=$(( i + 999 > n ? n : i + 999 ))
        (cd "$dir/f$f" && eval "tee $(printf 't%d.mp3 ' $(seq "$i" "$last"))" <"$work/base.mp3" >/dev/null)
        i=$(( last + 1 ))
      done
    done
  }
  # peak KEY: a first sync of $work/library into an empty folder, then rsync -a of it.
  peak() {
    local key=$1
    rm -rf "$work/data" "$work/device" "$work/rsync"
    mkdir -p "$work/device"
    find "$work/library" -type f -exec cat {} + >/dev/null
    timed "$key" "$bench" first "$work/data" "$work/library" "$work/device" "$bin"
    timed "${key}_rsync" rsync -a "$work/library/" "$work/rsync/"
    local want stored
    want=$(find "$work/library" -type f | wc -l)
    stored=$(find "$work/device" -type f -name '*.mp3' | wc -l)
    [ "$stored" -eq "$want" ] || { echo "run.sh: the device holds $stored files, not $want" >&2; exit 1; }
  }
  median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  library "$work/library" 1 1
  for round in $(seq 1 "$ROUNDS"); do peak start; done
  start=$(median "${times[start_mem]}")
  echo "start (a library of one file): peak $start KB"
  printf '%-8s %-10s %12s %14s %12s %10s\n' files shape "peak KB" "KB/file above" "rsync KB" "/ rsync"
  for files in $SIZES; do
    for shape in folders one; do
      if [ "$shape" = folders ]; then library "$work/library" "$files" 200; else library "$work/library" "$files" 1; fi
      for round in $(seq 1 "$ROUNDS"); do peak "m${files}_$shape"; done
      p=$(median "${times[m${files}_${shape}_mem]}")
      r=$(median "${times[m${files}_${shape}_rsync_mem]}")
      printf '%-8s %-10s %12s %14.3f %12s %10.1f\n' "$files" "$([ "$shape" = folders ] && echo "200 dirs" || echo "one dir")" \
        "$p" "$(echo "($p - $start) / $files" | bc -l)" "$r" "$(echo "$p / $r" | bc -l)"
      echo "load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    done
  done
  exit 0
fi

# FILES files in folders of 100.
folders=$(( (FILES + 99) / 100 ))
mkdir -p "$work/library/f001"
for i in $(seq -w 1 100); do cp "$work/base.mp3" "$work/library/f001/t$i.mp3"; done
for f in $(seq -w 2 "$folders"); do cp -r "$work/library/f001" "$work/library/f$(printf %03d "$((10#$f))")"; done
count=$(find "$work/library" -type f | wc -l)
echo "library: $count files in $folders folders, $(du -sh "$work/library" | cut -f1)"
cat "$work"/library/*/* >/dev/null

for round in $(seq 1 "$ROUNDS"); do
  rm -rf "$work/data" "$work/device" "$work/rsync"
  mkdir -p "$work/device"
  t0=$(now)
  timed first "$bench" first "$work/data" "$work/library" "$work/device" "$bin"
  out=$(tail -1 "$work/out")
  add first_process "$(echo "$(now) - $t0" | bc)"
  add first "$(cut -d' ' -f1 <<<"$out")"
  [ "$round" -eq 1 ] && echo "first sync: $out"
  t0=$(now)
  timed rsync rsync -a "$work/library/" "$work/rsync/"
  add rsync "$(echo "$(now) - $t0" | bc)"
  if [ -n "$fsync" ]; then
    rm -rf "$work/rsync"
    t0=$(now)
    rsync -a --fsync "$work/library/" "$work/rsync/"
    add rsync_fsync "$(echo "$(now) - $t0" | bc)"
  fi
  t0=$(now)
  timed rsync_again rsync -a "$work/library/" "$work/rsync/"
  add rsync_again "$(echo "$(now) - $t0" | bc)"
  t0=$(now)
  timed again "$bench" again "$work/data" "$bin"
  out=$(tail -1 "$work/out")
  add again_process "$(echo "$(now) - $t0" | bc)"
  add again "$(cut -d' ' -f1 <<<"$out")"
  [ "$round" -eq 1 ] && echo "re-sync:    $out"
  echo "round $round load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  stored=$(find "$work/device" -type f -name '*.mp3' | wc -l)
  [ "$stored" -eq "$count" ] || { echo "run.sh: the device holds $stored files, not $count" >&2; exit 1; }
  echo "round $round done" >&2
done

median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
keys="first first_process first_cpu first_mem rsync rsync_cpu rsync_mem again again_process again_cpu again_mem"
keys="$keys rsync_again rsync_again_cpu"
[ -n "$fsync" ] && keys="$keys rsync_fsync"
for k in $keys; do
  printf '%-16s %10.3f   (rounds:%s)\n' "$k" "$(median "${times[$k]}")" "${times[$k]}"
done
f=$(median "${times[first]}"); fp=$(median "${times[first_process]}"); r=$(median "${times[rsync]}")
a=$(median "${times[again]}"); ap=$(median "${times[again_process]}")
printf 'first sync / rsync -a:          %.1f x the time (process: %.1f x)\n' "$(echo "$f / $r" | bc -l)" "$(echo "$fp / $r" | bc -l)"
if [ -n "$fsync" ]; then
  rf=$(median "${times[rsync_fsync]}")
  printf 'first sync / rsync -a --fsync:  %.2f x the time (process: %.2f x)\n' "$(echo "$f / $rf" | bc -l)" "$(echo "$fp / $rf" | bc -l)"
fi
ra=$(median "${times[rsync_again]}")
printf 're-sync / rsync -a, unchanged:  %.2f x the time (process: %.2f x)\n' "$(echo "$a / $ra" | bc -l)" "$(echo "$ap / $ra" | bc -l)"
ratio() { echo "$(median "${times[$1]}") / $(median "${times[$2]}")" | bc -l; }
printf 'CPU, first sync / rsync -a:     %.2f x   peak memory %s KB / %s KB\n' "$(ratio first_cpu rsync_cpu)" \
  "$(median "${times[first_mem]}")" "$(median "${times[rsync_mem]}")"
printf 'CPU, re-sync / rsync -a:        %.2f x   peak memory %s KB\n' "$(ratio again_cpu rsync_again_cpu)" \
  "$(median "${times[again_mem]}")"
