# Shared by scripts/test and scripts/demo: find the checkout, install what is missing,
# and set up ccache so that a fresh clone in another folder still hits the cache.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

ensure_packages() {
  local wanted=() missing=() p status
  while IFS= read -r p; do
    p=${p%%#*}; p=${p//[[:space:]]/}
    [ -n "$p" ] && wanted+=("$p")
  done < "$ROOT/scripts/packages.txt"
  for p in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

setup_ccache() {
  export CCACHE_BASEDIR="$ROOT"
  export CCACHE_NOHASHDIR=1
  export CCACHE_COMPILERCHECK=content
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
}

jobs() {
  if [ -n "${ORBISYNC_JOBS:-}" ]; then echo "$ORBISYNC_JOBS"; return; fi
  nproc 2>/dev/null || echo 2
}
