#!/usr/bin/env bash
# The XML parser against libxml2's xmllint on a 1 MB DIDL-Lite document (a content
# directory's answer to a Browse of a few thousand tracks), and on a 400 KB document
# nested 255 levels deep, walked down level by level.
#
#   bench/xml/run.sh [RUNS]      (default 20 paired runs)
#
#   xml_bench parse didl.xml     every item, its attributes and every property's text
#   xml_bench walk nested.xml    every level's texts, then the level below
#   xmllint --noout FILE         a full well-formedness parse, nothing kept
#
# The two do different work: xmllint builds and frees a whole tree; ours indexes where
# every element ends in one pass, then tokenizes one level at a time and decodes the
# texts it is asked for. Runs alternate, so that both meet the same machine state.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
RUNS=${1:-20}

command -v xmllint >/dev/null || { echo "run.sh: xmllint is needed (apt-get install libxml2-utils)" >&2; exit 1; }

build="$ROOT/build/bench"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF \
  -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target xml_bench >/dev/null
bench="$build/bench/xml/xml_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/xml-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bench" make didl.xml 1048576
"$bench" nest nested.xml 409600
ls -l didl.xml nested.xml | awk '{printf "%s: %.2f MB\n", $9, $5 / 1048576}'
"$bench" parse didl.xml
"$bench" walk nested.xml
xmllint --noout didl.xml nested.xml

TIMEFORMAT='%R'
pair() {  # mode file
  local ours=0 theirs=0 t
  for _ in $(seq "$RUNS"); do
    t=$( { time "$bench" "$1" "$2" >/dev/null; } 2>&1 )
    ours=$(awk "BEGIN{print $ours + $t}")
    t=$( { time xmllint --noout "$2"; } 2>&1 )
    theirs=$(awk "BEGIN{print $theirs + $t}")
  done
  printf '%-28s %10.4f %10.4f %10.2f\n' "$1 $2, wall (s)" "$(awk "BEGIN{print $ours / $RUNS}")" \
    "$(awk "BEGIN{print $theirs / $RUNS}")" "$(awk "BEGIN{print $ours / $theirs}")"
}
printf '%-28s %10s %10s %10s\n' "" "orbisync" "xmllint" "ratio"
pair parse didl.xml
pair walk nested.xml
