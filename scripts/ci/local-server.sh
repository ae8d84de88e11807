# Sourced by the package checks: start_local_server [ARG...] starts this
# checkout's local server on a free port of 127.0.0.1 with the given serve
# arguments, and sets url and server_pid; stop_local_server stops it (the
# caller's exit trap calls it).
server_pid=""
local_server_repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
start_local_server() {
  local line
  exec {server_out}< <(exec node "$local_server_repo/packages/ombrixdb-local/lib/cli.js" serve --port 0 "$@" 2>&1)
  server_pid=$!
  url=""
  while IFS= read -r -t 30 line <&"$server_out"; do
    if [[ "$line" =~ listening\ on\ (http://127\.0\.0\.1:[0-9]+) ]]; then url="${BASH_REMATCH[1]}"; break; fi
  done
  [ -n "$url" ] || { echo "the local server did not start"; exit 1; }
}

stop_local_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
