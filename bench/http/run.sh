#!/usr/bin/env bash
# Downloading over loopback: the library's HTTP file (bench/http/http_fetch) against
# curl -s -o /dev/null, both fetching the same 200 MB file from the same local server.
#
#   bench/http/run.sh [RUNS]      (default 5 paired runs)
#
# The server is a small Python one that hands the file to the kernel with sendfile, so
# that it is not what limits the pace. Runs alternate, so that both clients meet the same
# machine state. Reported: wall time per download and the client's own CPU time (user +
# system), which is what the client's code costs. Before timing, the copy is compared
# with the original byte for byte.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
RUNS=${1:-5}

command -v curl >/dev/null || { echo "run.sh: curl is needed (apt-get install curl)" >&2; exit 1; }

build="$ROOT/build/bench-http"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF \
  -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target http_fetch >/dev/null
fetch="$build/bench/http/http_fetch"

work=$(mktemp -d "${TMPDIR:-/tmp}/http-bench.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/big.bin"

cat >"$work/server.py" <<'PY'
import http.server, os, socketserver, sys
folder = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args):
        pass
    def do_GET(self):
        path = os.path.join(folder, os.path.basename(self.path))
        size = os.path.getsize(path)
        start = 0
        ranged = self.headers.get('Range')
        self.send_response(206 if ranged else 200)
        if ranged:
            start = int(ranged[6:].split('-')[0])
            self.send_header('Content-Range', 'bytes %d-%d/%d' % (start, size - 1, size))
        self.send_header('Content-Length', str(size - start))
        self.send_header('Accept-Ranges', 'bytes')
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.flush()
        with open(path, 'rb') as f:
            self.connection.sendfile(f, start)
        self.close_connection = True
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$work/server.py" "$work" >"$work/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/big.bin"

"$fetch" "$url" "$work/copy.bin" >/dev/null
cmp "$work/big.bin" "$work/copy.bin"
rm -f "$work/copy.bin"
echo "copy: identical to the original (200 MB)"

# One timed run: wall, user and system seconds of the client.
timed() { /usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null | tail -1; }

ours_wall=0 ours_cpu=0 theirs_wall=0 theirs_cpu=0
for _ in $(seq "$RUNS"); do
  read -r w u s < <(timed "$fetch" "$url" -)
  ours_wall=$(awk "BEGIN{print $ours_wall + $w}"); ours_cpu=$(awk "BEGIN{print $ours_cpu + $u + $s}")
  read -r w u s < <(timed curl -s -o /dev/null "$url")
  theirs_wall=$(awk "BEGIN{print $theirs_wall + $w}"); theirs_cpu=$(awk "BEGIN{print $theirs_cpu + $u + $s}")
done
printf '%-32s %10s %10s %8s\n' "" "orbisync" "curl" "ratio"
printf '%-32s %10.3f %10.3f %8.2f\n' "wall time per download (s)" "$(awk "BEGIN{print $ours_wall / $RUNS}")" \
  "$(awk "BEGIN{print $theirs_wall / $RUNS}")" "$(awk "BEGIN{print $ours_wall / $theirs_wall}")"
printf '%-32s %10.3f %10.3f %8.2f\n' "client CPU per download (s)" "$(awk "BEGIN{print $ours_cpu / $RUNS}")" \
  "$(awk "BEGIN{print $theirs_cpu / $RUNS}")" "$(awk "BEGIN{print $ours_cpu / $theirs_cpu}")"
