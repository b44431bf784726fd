#!/usr/bin/env bash
# Uploading a folder of 200 files to a loopback FTP server: the library's FTP client
# (bench/ftp/ftp_upload, one control connection, one data connection per file, as a sync
# stores its files) against lftp's "mirror -R" of the same folder, in the same sitting.
#
#   bench/ftp/run.sh [RUNS]      (default 5 paired runs)
#
# The server is pyftpdlib (python3-pyftpdlib) on 127.0.0.1, which serves each client the
# same way; pure-ftpd would need a system account and a daemon set-up that a bench should
# not make. Runs alternate between the two clients so both meet the same machine state.
# Reported: wall time per upload and the client's own CPU time (user + system). Before
# timing, both copies are compared with the originals file by file.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
RUNS=${1:-5}
FILES=200

command -v lftp >/dev/null || { echo "run.sh: lftp is needed (apt-get install lftp)" >&2; exit 1; }
/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null ||
  { echo "run.sh: pyftpdlib is needed (apt-get install python3-pyftpdlib)" >&2; exit 1; }

build="$ROOT/build/bench-ftp"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF \
  -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target ftp_upload >/dev/null
upload="$build/bench/ftp/ftp_upload"

work=$(mktemp -d "${TMPDIR:-/tmp}/ftp-bench.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/src" "$work/root"
# 200 files of 16 KB to 1 MB (about 100 MB), sizes fixed by a seed so runs compare.
/usr/bin/python3 - "$work/src" "$FILES" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(200)
for i in range(count):
    size = rng.randint(16 * 1024, 1024 * 1024)
    with open(os.path.join(folder, 'track %03d.flac' % i), 'wb') as f:
        f.write(os.urandom(size))
PY
du -sh "$work/src" | awk '{print "source: " $1 " in '"$FILES"' files"}'

cat >"$work/server.py" <<'PY'
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
authorizer = DummyAuthorizer()
authorizer.add_user('u', 'p', sys.argv[1], perm='elradfmwMT')
FTPHandler.authorizer = authorizer
FTPHandler.log_prefix = ''
import logging
logging.basicConfig(level=logging.ERROR)
server = FTPServer(('127.0.0.1', 0), FTPHandler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever(handle_exit=True)
PY
/usr/bin/python3 "$work/server.py" "$work/root" >"$work/port" 2>/dev/null &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
url="ftp://u:p@127.0.0.1:$port"

ours() { "$upload" "$url" "$work/src" "/ours-$1" >/dev/null; }
theirs() {
  lftp -c "set cmd:fail-exit yes; set ftp:ssl-allow no; set net:max-retries 1; set xfer:clobber on;
    open -u u,p ftp://127.0.0.1:$port; mirror -R --no-perms --parallel=1 '$work/src' '/lftp-$1'" >/dev/null
}

ours check
theirs check
diff -r "$work/src" "$work/root/ours-check"
diff -r "$work/src" "$work/root/lftp-check"
rm -rf "$work/root/ours-check" "$work/root/lftp-check"
echo "copies: both identical to the originals"

# One timed run: wall, user and system seconds of the client.
timed() { /usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null | tail -1; }

ours_wall=0 ours_cpu=0 theirs_wall=0 theirs_cpu=0
for i in $(seq "$RUNS"); do
  read -r w u s < <(timed "$upload" "$url" "$work/src" "/ours-$i")
  ours_wall=$(awk "BEGIN{print $ours_wall + $w}"); ours_cpu=$(awk "BEGIN{print $ours_cpu + $u + $s}")
  rm -rf "$work/root/ours-$i"
  read -r w u s < <(timed lftp -c "set cmd:fail-exit yes; set ftp:ssl-allow no; set net:max-retries 1;
    open -u u,p ftp://127.0.0.1:$port; mirror -R --no-perms --parallel=1 '$work/src' '/lftp-$i'")
  theirs_wall=$(awk "BEGIN{print $theirs_wall + $w}"); theirs_cpu=$(awk "BEGIN{print $theirs_cpu + $u + $s}")
  rm -rf "$work/root/lftp-$i"
done
awk -v ow="$ours_wall" -v oc="$ours_cpu" -v tw="$theirs_wall" -v tc="$theirs_cpu" -v n="$RUNS" 'BEGIN {
  printf "ftp_upload : %.2f s wall, %.3f s CPU per upload\n", ow / n, oc / n
  printf "lftp mirror: %.2f s wall, %.3f s CPU per upload\n", tw / n, tc / n
  printf "ratio (ours / lftp): wall %.2f, CPU %.2f\n", ow / tw, (tc > 0 ? oc / tc : 0)
}'
