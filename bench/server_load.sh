#!/usr/bin/env bash
# Load check of the document service: 10 s, 16 connections on the status
# route, while one extra connection is held open and idle the whole time.
# Starts its own tavro-server on a temporary data directory (port 4399 must
# be free). Usage: bench/server_load.sh [path/to/tavro-server]
set -euo pipefail

server=${1:-build/server/tavro-server}
duration=${DURATION:-10}
connections=${CONNECTIONS:-16}
url=http://127.0.0.1:4399/api/ooxml/status

data_dir=$(mktemp -d)
TAVRO_DATA_DIR=$data_dir "$server" >/dev/null 2>&1 &
server_pid=$!
cleanup() {
  kill "$idle_pid" 2>/dev/null || true
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -rf "$data_dir"
}
idle_pid=
trap cleanup EXIT
for _ in $(seq 100); do
  curl -s -o /dev/null "$url" && break
  sleep 0.05
done

# An idle client: connects, sends half a request head and then nothing.
exec 3<>/dev/tcp/127.0.0.1/4399
printf 'GET /api/ooxml/status HTTP/1.1\r\nHost: 127.0' >&3
sleep "$((duration + 2))" <&3 &
idle_pid=$!

if command -v wrk >/dev/null; then
  wrk -t4 -c"$connections" -d"${duration}s" "$url"
else
  # Without wrk: parallel curl loops over kept-alive connections.
  results=$(mktemp -d)
  loops=()
  for i in $(seq "$connections"); do
    (
      end=$((SECONDS + duration)); ok=0; bad=0
      while [ $SECONDS -lt $end ]; do
        codes=$(curl -s -w '%{http_code}\n' $(printf -- "-o /dev/null $url %.0s" $(seq 200)) || true)
        ok=$((ok + $(grep -c '^200$' <<<"$codes" || true)))
        bad=$((bad + $(grep -vc '^200$' <<<"$codes" || true)))
      done
      echo "$ok $bad" >"$results/$i"
    ) &
    loops+=($!)
  done
  wait "${loops[@]}"
  total=0; failed=0
  for f in "$results"/*; do read -r ok bad <"$f"; total=$((total + ok)); failed=$((failed + bad)); done
  rm -rf "$results"
  echo "requests: $total ok, $failed failed in ${duration}s over $connections connections"
  echo "requests/s: $((total / duration))"
fi

# The idle connection is still open and the service still answers.
start=$(date +%s%N)
code=$(curl -s -o /dev/null -w '%{http_code}' "$url")
echo "with the idle connection still open: status $code in $(( ($(date +%s%N) - start) / 1000000 )) ms"
