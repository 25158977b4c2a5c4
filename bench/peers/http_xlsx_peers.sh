#!/usr/bin/env bash
# The 1,000,000-cell workbook (100,000 rows x 10, five texts and five numbers
# a row) written by exceljs at bench time, imported and exported through the
# running service beside SheetJS's dense read and write of the same file, in
# rounds that interleave the programs; prints each round and the medians.
#
# The service binds 127.0.0.1:4399, so run it in a private network namespace:
#   unshare -n sh -c 'ip link set lo up && bench/peers/http_xlsx_peers.sh'
#
#   BUILD=dir    Release build (default build-peers; configure it first:
#                cmake -S . -B build-peers -G Ninja -DCMAKE_BUILD_TYPE=Release)
#   BEFORE=file  another tavro-server (say, one built from an older commit),
#                run in the same rounds, so that its figures sit beside ours
#   ROUNDS=n     rounds (default 5)
#   WORK=dir     scratch directory (default /tmp/tavro-http-xlsx-peers)
#   PROFILE=1    the service prints the milliseconds of each step of the two
#                routes (TAVRO_STEP_PROFILE=1) into WORK/server-*.log
#   PEERS_NODE_MODULES=dir   where exceljs and xlsx live
#
# Times: ours = the whole HTTP request, first byte sent to last byte received
# (curl's time_total), the request body prepared beforehand. SheetJS = its
# in-process read (file to model) and write (model to file). peak_MiB is the
# service's VmHWM during that one request (reset before it), or the peer
# process's peak RSS.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${BUILD:-$root/build-peers}" && pwd)
work=${WORK:-/tmp/tavro-http-xlsx-peers}
rounds=${ROUNDS:-5}
url=http://127.0.0.1:4399
rm -rf "$work"
mkdir -p "$work"

cmake --build "$build" -j 3 --target tavro-server bench_http_driver > /dev/null || {
  echo "cannot build tavro-server and bench_http_driver in $build (configure it first)" >&2; exit 1; }
driver=$build/bench/bench_http_driver
servers=("ours=$build/server/tavro-server")
[[ -n ${BEFORE:-} ]] && servers+=("before=$BEFORE")

node "$here/make_bench_workbook.mjs" "$work/bench.xlsx"
"$driver" import-body "$work/bench.xlsx" bench.xlsx "$work/import.json"

pid=
trap '[[ -n $pid ]] && kill "$pid" 2> /dev/null || true' EXIT
start_server() {  # NAME BINARY
  mkdir -p "$work/data-$1" "$work/cwd"
  (cd "$work/cwd" && exec env TAVRO_DATA_DIR="$work/data-$1" \
    ${PROFILE:+TAVRO_STEP_PROFILE=1} "$2") >> "$work/server-$1.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "$url/api/ooxml/status" && return 0
    sleep 0.1
  done
  echo "the service $2 did not start" >&2; exit 1
}
stop_server() { kill "$pid"; wait "$pid" 2> /dev/null || true; pid=; }
reset_peak() { echo 5 > "/proc/$pid/clear_refs"; }
peak_mib() { awk '/^VmHWM:/ { printf "%d", $2 / 1024 }' "/proc/$pid/status"; }
# post PATH BODY OUT: prints "status seconds"
post() {
  curl -s -o "$3" -w '%{http_code} %{time_total}' -H 'Content-Type: application/json' \
    --data-binary @"$2" "$url$1"
}

rows=$work/rows.txt  # ROUND WHO WHAT MS PEAK_MIB
: > "$rows"
for round in $(seq "$rounds"); do
  # Every other round the other way round, so that neither service always
  # comes first.
  order=("${servers[@]}")
  if (( round % 2 == 0 && ${#servers[@]} == 2 )); then order=("${servers[1]}" "${servers[0]}"); fi
  for entry in "${order[@]}"; do
    name=${entry%%=*}
    start_server "$name" "${entry#*=}"
    reset_peak
    read -r status secs <<< "$(post /api/ooxml/xlsx/import "$work/import.json" "$work/imported-$name.json")"
    [[ $status == 200 ]] || { echo "$name import answered $status" >&2; exit 1; }
    echo "$round $name import $(awk -v s="$secs" 'BEGIN { printf "%.0f", s * 1000 }') $(peak_mib)" >> "$rows"
    [[ -f $work/export-$name.json ]] ||
      "$driver" export-body xlsx "$work/imported-$name.json" "$work/export-$name.json"
    reset_peak
    read -r status secs <<< "$(post /api/ooxml/xlsx/export "$work/export-$name.json" "$work/exported-$name.json")"
    [[ $status == 200 ]] || { echo "$name export answered $status" >&2; exit 1; }
    echo "$round $name export $(awk -v s="$secs" 'BEGIN { printf "%.0f", s * 1000 }') $(peak_mib)" >> "$rows"
    stop_server
  done
  times=$(/usr/bin/time -f "%M" -o "$work/time.txt" \
    node "$here/xlsx_peers.mjs" sheetjs "$work/bench.xlsx" "$work/out_sheetjs.xlsx")
  read -r read_ms write_ms _ <<< "$times"
  peak=$(( $(cat "$work/time.txt") / 1024 ))
  echo "$round sheetjs import ${read_ms%.*} $peak" >> "$rows"
  echo "$round sheetjs export ${write_ms%.*} $peak" >> "$rows"
done

# The replies of every server carry the same workbook, and the round trip too.
"$driver" file-of "$work/exported-ours.json" "$work/round.xlsx"
"$driver" import-body "$work/round.xlsx" bench.xlsx "$work/import-round.json"
start_server round "$build/server/tavro-server"
post /api/ooxml/xlsx/import "$work/import-round.json" "$work/imported-round.json" > /dev/null
stop_server
echo "files: bench.xlsx $(stat -c %s "$work/bench.xlsx") B by exceljs, import body $(stat -c %s "$work/import.json") B, import reply $(stat -c %s "$work/imported-ours.json") B, export body $(stat -c %s "$work/export-ours.json") B"
echo "round trip import -> export -> import: $("$driver" same-workbook "$work/imported-ours.json" "$work/imported-round.json")"
if [[ -n ${BEFORE:-} ]]; then
  echo "import reply of before and ours: $(cmp -s "$work/imported-before.json" "$work/imported-ours.json" && echo same bytes || echo DIFFERENT)"
  # The workspace listing (the last member) names each service's own folder,
  # the times of its saves and the files in their order.
  steady() { sed -E 's/,"workspace_files":\[.*\]\}$/}/' "$1"; }
  echo "export reply of before and ours: $(cmp -s <(steady "$work/exported-before.json") <(steady "$work/exported-ours.json") && echo "same bytes, the workspace listing aside" || echo DIFFERENT)"
fi
awk '
  { ms[$2 " " $3] = ms[$2 " " $3] " " $4; mib[$2 " " $3] = mib[$2 " " $3] " " $5
    printf "round %s %-8s %-7s %6d ms %5d MiB\n", $1, $2, $3, $4, $5 }
  function median(list,   v, n, i, j, t) {
    n = split(list, v, " ")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  END {
    print "medians (ms, peak MiB) and SheetJS / ours:"
    split("import export", what, " ")
    for (w = 1; w <= 2; ++w) {
      peer = median(ms["sheetjs " what[w]])
      for (key in ms) {
        split(key, k, " ")
        if (k[2] != what[w] || k[1] == "sheetjs") continue
        m = median(ms[key])
        printf "  %-7s %-8s %6.0f ms %5.0f MiB   sheetjs %6.0f ms: %.2fx\n", what[w], k[1], m, median(mib[key]), peer, peer / m
      }
    }
  }
' "$rows"
echo "targets: import >= 3x, export >= 2x, peak no higher than before"
