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
# shellcheck source=peer_lib.sh source-path=SCRIPTDIR
. "$here/peer_lib.sh"

# --- our driver: the bench_xlsx_driver target of the (Release) build ----------
driver=$build/bench/bench_xlsx_driver
cmake --build "$build" --target bench_xlsx_driver >/dev/null || {
  echo "cannot build bench_xlsx_driver in $build (configure it first)" >&2; exit 1; }

input=$work/bench.xlsx
if [ "${STYLED:-0}" = 1 ]; then "$driver" gen-styled "$input"; else "$driver" gen "$input"; fi
in_mb=$(awk -v b="$(stat -c %s "$input")" 'BEGIN { printf "%.2f", b / 1e6 }')

results=$work/results.txt
: > "$results"

timed_row ours "$work/out_ours.xlsx" "$driver" run "$input" "$work/out_ours.xlsx"
timed_row sheetjs "$work/out_sheetjs.xlsx" node "$here/xlsx_peers.mjs" sheetjs "$input" "$work/out_sheetjs.xlsx"
timed_row exceljs "$work/out_exceljs.xlsx" node "$here/xlsx_peers.mjs" exceljs "$input" "$work/out_exceljs.xlsx"

# --- LibreOffice --------------------------------------------------------------
if have_libreoffice; then
  libreoffice_once "$work/out_lo.xlsx" xlsx "$input" "$work/out_lo.xlsx"
else
  echo "LibreOffice skipped: soffice or python3-uno missing" >&2
fi

# --- table ----------------------------------------------------------------------
echo "input: $input ($in_mb MB, 100,000 x 10$([ "${STYLED:-0}" = 1 ] && echo ", styled"))"
print_read_write_table
