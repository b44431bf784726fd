#!/usr/bin/env bash
# Serving a small file with keep-alive on loopback: the library's HTTP server
# (bench/httpsrv/httpsrv_bench, a file handler over a folder) against nginx-light serving
# the same file from the same folder, both loaded by the same client in the same sitting.
#
#   bench/httpsrv/run.sh [RUNS] [SECONDS]      (default 2 paired runs of 10 s)
#
# The client is wrk -t2 -c64 (ab -k -c64 when wrk is missing). nginx runs unprivileged
# with its own configuration in a temporary folder, one worker process per core like the
# library's server's pool of threads has, on an ephemeral port. Runs alternate, so that
# both servers meet the same machine state. Reported: requests per second of each run and
# the ratio of the means (ours / nginx). Before timing, both answers are compared with the
# file byte for byte. Everything stays on 127.0.0.1 and ends with the script.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
RUNS=${1:-2}
SECONDS_PER_RUN=${2:-10}

command -v curl >/dev/null || { echo "run.sh: curl is needed (apt-get install curl)" >&2; exit 1; }
NGINX=$(command -v nginx || true)
[ -n "$NGINX" ] || { echo "run.sh: nginx is needed (apt-get install nginx-light)" >&2; exit 1; }
if command -v wrk >/dev/null; then CLIENT=wrk
elif command -v ab >/dev/null; then CLIENT=ab
else echo "run.sh: wrk or ab is needed (apt-get install wrk)" >&2; exit 1; fi

build="$ROOT/build/bench-httpsrv"
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISYNC_BUILD_TESTS=OFF \
  -DORBISYNC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target httpsrv_bench >/dev/null
server_bin="$build/bench/httpsrv/httpsrv_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/httpsrv-bench.XXXXXX")
ours_pid=
nginx_pid=
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/nginx/logs" "$work/nginx/tmp"
head -c 1024 /dev/urandom >"$work/www/small.bin"
# nginx's workers drop to an unprivileged user when started as root: they must read it.
chmod 755 "$work" "$work/www"
chmod 644 "$work/www/small.bin"

# Ours: the port on its first line; it serves until its standard input (fd 3 here) closes.
mkfifo "$work/in" "$work/port"
"$server_bin" "$work/www" 128 <"$work/in" >"$work/port" &
ours_pid=$!
exec 3>"$work/in"
read -r ours_port <"$work/port"

# nginx: a free port picked by the kernel, then handed to nginx's configuration.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
workers=$(nproc)
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes $workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  types { application/octet-stream bin; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
"$NGINX" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/small.bin" && break; sleep 0.1; done

for port in "$ours_port" "$nginx_port"; do
  curl -s -o "$work/check.bin" "http://127.0.0.1:$port/small.bin"
  cmp -s "$work/check.bin" "$work/www/small.bin" || { echo "run.sh: port $port served other bytes" >&2; exit 1; }
done

measure() {  # port -> requests per second
  local url="http://127.0.0.1:$1/small.bin"
  if [ "$CLIENT" = wrk ]; then
    wrk -t2 -c64 -d"${SECONDS_PER_RUN}s" "$url" | awk '/^Requests\/sec:/ {print $2}'
  else
    timeout $((SECONDS_PER_RUN + 30)) ab -q -k -c64 -t"$SECONDS_PER_RUN" -n 100000000 "$url" 2>/dev/null |
      awk '/^Requests per second:/ {print $4}'
  fi
}

ours_all=()
nginx_all=()
for run in $(seq "$RUNS"); do
  o=$(measure "$ours_port"); n=$(measure "$nginx_port")
  ours_all+=("$o"); nginx_all+=("$n")
  printf 'run %d: orbisync %10.0f req/s   nginx %10.0f req/s\n' "$run" "$o" "$n"
done
python3 - "${ours_all[*]}" "${nginx_all[*]}" "$CLIENT" <<'PY'
import sys
ours = [float(x) for x in sys.argv[1].split()]
nginx = [float(x) for x in sys.argv[2].split()]
mo, mn = sum(ours) / len(ours), sum(nginx) / len(nginx)
print(f"{sys.argv[3]}, 64 connections, 1 KiB file: orbisync {mo:.0f} req/s, nginx {mn:.0f} req/s, ratio {mo / mn:.2f}")
PY
