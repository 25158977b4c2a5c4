#!/usr/bin/env bash
# Import and export of the 100,000 x 10 bench workbook (five text and five
# number columns, as in bench/xlsx_bench.cpp), ours beside SheetJS, exceljs and
# LibreOffice in one run. Every program reads the same file, written once by
# our writer, and writes it back; each runs in its own process so that peak RSS
# is its own. Prints a table and the ratios peer/ours.
#
# Usage: bench/peers/xlsx_peers.sh
#   BUILD=dir     Release build with the tavro static libraries (default build-peers;
#                 configure and build bench_xlsx there first)
#   WORK=dir      scratch directory (default /tmp/tavro-peers)
#   LO_PORT=n     UNO port for the headless soffice (default 2083)
#   PEERS_NODE_MODULES=dir   where xlsx and exceljs live (default tests/interop/node_modules)
#   STYLED=1      the styled variant: every cell carries a style (fonts, fills,
#                 borders, alignment, number formats)
# Needs: g++, node, /usr/bin/time, soffice and python3-uno (else LibreOffice is skipped).
#
# Times: read = file to model, write = model to file, both inside the process
# (ours includes the recalculation its reader and writer do). LibreOffice
# runs in a soffice started once; its start-up is not counted, its peak RSS is
# soffice.bin's VmHWM after the run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build-peers}
work=${WORK:-/tmp/tavro-peers}
port=${LO_PORT:-2083}
mkdir -p "$work"

# --- our driver: the bench_xlsx_driver target of the (Release) build ----------
driver=$build/bench/bench_xlsx_driver
cmake --build "$build" --target bench_xlsx_driver >/dev/null || {
  echo "cannot build bench_xlsx_driver in $build (configure it first)" >&2; exit 1; }

input=$work/bench.xlsx
if [ "${STYLED:-0}" = 1 ]; then "$driver" gen-styled "$input"; else "$driver" gen "$input"; fi
in_mb=$(awk -v b="$(stat -c %s "$input")" 'BEGIN { printf "%.2f", b / 1e6 }')

results=$work/results.txt
: > "$results"

# Runs one tool under /usr/bin/time: NAME OUT CMD... ; the tool prints "read_ms write_ms ...".
timed() {
  local name=$1 out=$2; shift 2
  local times
  if ! times=$(/usr/bin/time -f "%e %M" -o "$work/time.txt" "$@"); then
    echo "$name failed" >&2; return 0
  fi
  read -r read_ms write_ms _ <<< "$times"
  read -r wall_s rss_kib < "$work/time.txt"
  echo "$name $read_ms $write_ms $wall_s $((rss_kib / 1024)) $(stat -c %s "$out")" >> "$results"
}

timed ours "$work/out_ours.xlsx" "$driver" run "$input" "$work/out_ours.xlsx"
timed sheetjs "$work/out_sheetjs.xlsx" node "$here/xlsx_peers.mjs" sheetjs "$input" "$work/out_sheetjs.xlsx"
timed exceljs "$work/out_exceljs.xlsx" node "$here/xlsx_peers.mjs" exceljs "$input" "$work/out_exceljs.xlsx"

# --- LibreOffice --------------------------------------------------------------
if command -v soffice > /dev/null && /usr/bin/python3 -c "import uno" 2> /dev/null; then
  soffice --headless --invisible --nologo --norestore --nodefault \
    -env:UserInstallation="file://$work/lo-profile" \
    --accept="socket,host=127.0.0.1,port=$port;urp;" > "$work/soffice.log" 2>&1 &
  launcher=$!
  trap 'kill "$launcher" 2> /dev/null || true' EXIT
  /usr/bin/python3 "$here/lo_peer.py" "$port" ping -
  bin_pid=$(pgrep -P "$launcher" soffice.bin || echo "$launcher")
  idle_kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$bin_pid/status")
  t0=$(date +%s.%N)
  if times=$(/usr/bin/python3 "$here/lo_peer.py" "$port" xlsx "$input" "$work/out_lo.xlsx"); then
    wall_s=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    hwm_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$bin_pid/status")
    read -r read_ms write_ms <<< "$times"
    echo "libreoffice $read_ms $write_ms $wall_s $((hwm_kib / 1024)) $(stat -c %s "$work/out_lo.xlsx")" >> "$results"
    echo "(soffice.bin idle RSS before the load: $((idle_kib / 1024)) MiB)"
  else
    echo "libreoffice failed" >&2
  fi
  kill "$launcher" 2> /dev/null || true
  trap - EXIT
else
  echo "LibreOffice skipped: soffice or python3-uno missing" >&2
fi

# --- table ----------------------------------------------------------------------
echo "input: $input ($in_mb MB, 100,000 x 10$([ "${STYLED:-0}" = 1 ] && echo ", styled"))"
awk '
  BEGIN { printf "%-12s %9s %9s %8s %9s %8s %8s %8s %8s\n", "tool", "read_ms", "write_ms", "wall_s",
            "peak_MiB", "out_MB", "read_x", "write_x", "rss_x" }
  NR == 1 { r0 = $2; w0 = $3; m0 = $5 }
  { printf "%-12s %9.0f %9.0f %8.2f %9d %8.2f %8.2f %8.2f %8.2f\n", $1, $2, $3, $4, $5, $6 / 1e6,
      $2 / r0, $3 / w0, $5 / m0 }
  END { print "ratios are tool/ours (above 1: ours is faster or smaller)" }
' "$results"
