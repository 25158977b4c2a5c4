#!/usr/bin/env bash
# Documents in and out of the running service over HTTP, beside peers that
# read and write the same file in their own process: the 100,000 x 10 bench
# workbook (bench/xlsx_workbook.h) beside SheetJS (dense) and exceljs, a
# 2,000-paragraph document beside mammoth (read only), a 200-slide deck (no
# reading peer among our npm packages). One run; prints a table and ratios.
#
# The service binds 127.0.0.1:4399, so run it in a private network namespace:
#   unshare -n sh -c 'ip link set lo up && bench/peers/http_peers.sh'
#
#   BUILD=dir   Release build (default build-peers; configure it first:
#               cmake -S . -B build-peers -G Ninja -DCMAKE_BUILD_TYPE=Release)
#   WORK=dir    scratch directory (default /tmp/tavro-http-peers)
#   PEERS_NODE_MODULES=dir   where xlsx, exceljs and mammoth live
#
# Times: ours = the whole HTTP request, first byte sent to last byte received
# (curl's time_total), the request body prepared beforehand. Peers = their
# in-process read (file to model) and write (model to file). peak_MiB is the
# service's VmHWM during that one request (reset before each), or the peer
# process's peak RSS.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build-peers}
work=${WORK:-/tmp/tavro-http-peers}
url=http://127.0.0.1:4399
rm -rf "$work"
mkdir -p "$work/data" "$work/cwd"

cmake --build "$build" -j 3 --target tavro-server bench_http_driver > /dev/null || {
  echo "cannot build tavro-server and bench_http_driver in $build (configure it first)" >&2; exit 1; }
driver=$build/bench/bench_http_driver
server=$build/server/tavro-server

(cd "$work/cwd" && exec env TAVRO_DATA_DIR="$work/data" "$server") > "$work/server.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2> /dev/null || true' EXIT
for _ in $(seq 100); do
  curl -s -o /dev/null "$url/api/ooxml/status" && break
  sleep 0.1
done

reset_peak() { echo 5 > "/proc/$pid/clear_refs"; }
peak_mib() { awk '/^VmHWM:/ { printf "%d", $2 / 1024 }' "/proc/$pid/status"; }
# post PATH BODY OUT: prints "status seconds"
post() {
  curl -s -o "$3" -w '%{http_code} %{time_total}' -H 'Content-Type: application/json' \
    --data-binary @"$2" "$url$1"
}

rows=$work/rows.txt
: > "$rows"
# row SCENARIO STATUS SECONDS PEAK BODY_BYTES REPLY_BYTES
row() { echo "$1 $2 $3 $4 $(stat -c %s "$5") $(stat -c %s "$6")" >> "$rows"; }

run_family() {
  local family=$1
  local file=$work/bench.$family
  "$driver" gen "$family" "$file"
  "$driver" import-body "$file" "bench.$family" "$work/import_$family.json"
  reset_peak
  read -r status secs <<< "$(post "/api/ooxml/$family/import" "$work/import_$family.json" "$work/imported_$family.json")"
  row "$family-import" "$status" "$secs" "$(peak_mib)" "$work/import_$family.json" "$work/imported_$family.json"
  "$driver" export-body "$family" "$work/imported_$family.json" "$work/export_$family.json"
  reset_peak
  read -r status secs <<< "$(post "/api/ooxml/$family/export" "$work/export_$family.json" "$work/exported_$family.json")"
  row "$family-export" "$status" "$secs" "$(peak_mib)" "$work/export_$family.json" "$work/exported_$family.json"
}

for family in xlsx docx pptx; do run_family "$family"; done

# Round trip: the exported file imported again carries the same workbook.
"$driver" file-of "$work/exported_xlsx.json" "$work/round.xlsx"
"$driver" import-body "$work/round.xlsx" "bench.xlsx" "$work/import_round.json"
post /api/ooxml/xlsx/import "$work/import_round.json" "$work/imported_round.json" > /dev/null
round_trip=$("$driver" same-workbook "$work/imported_xlsx.json" "$work/imported_round.json")

# --- peers, each in its own process ------------------------------------------------
peers=$work/peers.txt
: > "$peers"
peer() {
  local name=$1; shift
  local times
  if ! times=$(/usr/bin/time -f "%M" -o "$work/time.txt" node "$@"); then
    echo "$name failed" >&2; return 0
  fi
  read -r read_ms write_ms _ <<< "$times"
  echo "$name $read_ms $write_ms $(( $(cat "$work/time.txt") / 1024 ))" >> "$peers"
}
peer sheetjs "$here/xlsx_peers.mjs" sheetjs "$work/bench.xlsx" "$work/out_sheetjs.xlsx"
peer exceljs "$here/xlsx_peers.mjs" exceljs "$work/bench.xlsx" "$work/out_exceljs.xlsx"
peer mammoth "$here/http_peers.mjs" mammoth "$work/bench.docx"

# --- table ---------------------------------------------------------------------------
echo "files: bench.xlsx $(stat -c %s "$work/bench.xlsx") B (100,000 x 10), bench.docx $(stat -c %s "$work/bench.docx") B (2,000 paragraphs), bench.pptx $(stat -c %s "$work/bench.pptx") B (200 slides)"
awk -v peers="$peers" '
  BEGIN {
    while ((getline line < peers) > 0) {
      split(line, f, " ")
      read_ms[f[1]] = f[2]; write_ms[f[1]] = f[3]; rss[f[1]] = f[4]
    }
    printf "%-13s %6s %9s %9s %10s %10s  %s\n", "scenario", "status", "http_ms", "peak_MiB",
           "body_MB", "reply_MB", "peers (in-process ms, peak MiB, ratio peer/ours)"
  }
  {
    scen = $1; ms = $3 * 1000
    line = ""
    if (scen == "xlsx-import") {
      for (p in a) delete a[p]
      n = split("sheetjs exceljs", names, " ")
      for (i = 1; i <= n; ++i) if (names[i] in read_ms)
        line = line sprintf("%s read %.0f ms, %d MiB, %.2fx; ", names[i], read_ms[names[i]], rss[names[i]], read_ms[names[i]] / ms)
    } else if (scen == "xlsx-export") {
      n = split("sheetjs exceljs", names, " ")
      for (i = 1; i <= n; ++i) if (names[i] in write_ms)
        line = line sprintf("%s write %.0f ms, %.2fx; ", names[i], write_ms[names[i]], write_ms[names[i]] / ms)
    } else if (scen == "docx-import" && ("mammoth" in read_ms)) {
      line = sprintf("mammoth read %.0f ms, %d MiB, %.2fx", read_ms["mammoth"], rss["mammoth"], read_ms["mammoth"] / ms)
    }
    printf "%-13s %6s %9.0f %9d %10.2f %10.2f  %s\n", scen, $2, ms, $4, $5 / 1e6, $6 / 1e6, line
  }
' "$rows"
echo "round trip xlsx import -> export -> import: $round_trip"
echo "targets: xlsx-import sheetjs ratio >= 3, xlsx-export sheetjs ratio >= 2, peak < 1024 MiB, round trip same"
