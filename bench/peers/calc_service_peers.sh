#!/usr/bin/env bash
# Recalculation through the service beside LibreOffice's calculateAll, each
# pinned to one core, on the sets calc_peers.mjs makes at bench time: 100,000
# rows of mixed formulas and 20,000 SUMIF/SUMPRODUCT formulas over 2,000
# cells each. Ours: the evaluate-workbook route's whole request (the JSON
# read, every formula parsed and evaluated, the JSON written) less the same
# request with 0 in place of every formula, the recalculation share; the
# median of REPEATS posts each. LibreOffice: the median of its repeated
# calculateAll on the loaded set (lo_peer.py calc). Each side's check cell
# (a sum of every formula's result) is printed to show they computed the same.
#
# The service binds 127.0.0.1:4399, which other runs share: run this under
# `flock /tmp/port4399.lock`.
#
# Usage: bench/peers/calc_service_peers.sh
#   SETS="a b"     which sets (default all: node calc_peers.mjs sets)
#   PIN_CPU=n      the core each side takes (default 2)
#   REPEATS=n      posts of each request, and calculateAll repeats (default 5)
#   SERVER=path    tavro-server (default build/server/tavro-server)
#   WORK=dir       scratch directory (default /tmp/tavro-calc-service)
#   LO_PORT=n      UNO port for the headless soffice (default 2085)
# Needs: node, curl, soffice and python3-uno (else LibreOffice is skipped).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
server=${SERVER:-$root/build/server/tavro-server}
work=${WORK:-/tmp/tavro-calc-service}
port=${LO_PORT:-2085}
pin_cpu=${PIN_CPU:-2}
repeats=${REPEATS:-5}
url=http://127.0.0.1:4399
mkdir -p "$work"
[[ -x $server ]] || { echo "missing $server" >&2; exit 1; }

# shellcheck source=peer_lib.sh source-path=SCRIPTDIR
. "$here/peer_lib.sh"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The median seconds of REPEATS posts of FILE to the evaluate route.
post_median() {
  local file=$1 i
  for ((i = 0; i < repeats; ++i)); do
    curl -s -o "$work/reply.json" -w '%{time_total}\n' -H 'Content-Type: application/json' \
      --data-binary "@$file" "$url/api/ooxml/xlsx/evaluate-workbook"
  done | median
}

# The display of SHEET!REF in the last reply.
reply_cell() {
  node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const s = r.workbook.sheets.find((x) => x.name === process.argv[2]);
    console.log(s.cells[process.argv[3]].display);
  ' "$work/reply.json" "$1" "$2"
}

start_service() {
  mkdir -p "$work/data"
  TAVRO_DATA_DIR=$work/data taskset -c "$pin_cpu" "$server" > "$work/server.log" 2>&1 &
  service_pid=$!
  trap 'kill "$service_pid" 2> /dev/null || true' EXIT
  local i
  for ((i = 0; i < 200; ++i)); do
    curl -s -o /dev/null "$url/api/ooxml/status" && return 0
    sleep 0.05
  done
  echo "tavro-server did not start" >&2
  return 1
}

stop_service() {
  kill "$service_pid" 2> /dev/null || true
  wait "$service_pid" 2> /dev/null || true
  trap - EXIT
}

results=$work/results.txt
: > "$results"
for set in ${SETS:-$(node "$here/calc_peers.mjs" sets | awk '{ print $1 }')}; do
  read -r _ check_sheet check_ref < <(node "$here/calc_peers.mjs" sets | grep "^$set ")
  node "$here/calc_peers.mjs" json-set "$set" "$work/$set.json"
  node "$here/calc_peers.mjs" json-set "$set" "$work/${set}_plain.json" plain
  node "$here/calc_peers.mjs" gen-set "$set" "$work/$set.xlsx"
  start_service
  with_s=$(post_median "$work/$set.json")
  check=$(reply_cell "$check_sheet" "$check_ref")
  plain_s=$(post_median "$work/${set}_plain.json")
  stop_service
  lo_ms=- lo_check=-
  if have_libreoffice; then
    start_libreoffice taskset -c "$pin_cpu"
    if out=$(/usr/bin/python3 "$here/lo_peer.py" "$port" calc "$work/$set.xlsx" "$repeats" \
        "$check_sheet" "$check_ref" "$check_sheet" A1); then
      read -r _ _ lo_ms _ lo_check <<< "$out"
    fi
    stop_libreoffice
  fi
  echo "$set $with_s $plain_s $lo_ms $check $lo_check" >> "$results"
done

echo "through the service, each pinned to core $pin_cpu (load: $(uptime | sed 's/.*load average: //'))"
awk '
  BEGIN { printf "%-9s %10s %10s %10s %10s %8s  %s\n", "set", "total_ms", "no_formulas",
            "recalc_ms", "lo_calc_ms", "lo_x", "check ours / LibreOffice" }
  { total = $2 * 1000; plain = $3 * 1000; recalc = total - plain
    printf "%-9s %10.0f %10.0f %10.0f %10s %8s  %s / %s\n", $1, total, plain, recalc, $4,
      ($4 == "-" || recalc <= 0) ? "-" : sprintf("%.1f", $4 / recalc), $5, $6 }
  END { print "recalc_ms: the request less the same one without formulas; lo_x: LibreOffice calculateAll / recalc_ms" }
' "$results"
