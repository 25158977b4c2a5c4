#!/usr/bin/env bash
# Import and export of the 100,000 x 10 bench workbook as an ODS that
# LibreOffice saved (our XLSX writer makes the workbook, LibreOffice converts
# it once), ours beside LibreOffice loading and storing the same file through
# UNO in one run. Each runs in its own process so that peak RSS is its own.
# Prints a table and the ratios peer/ours.
#
# Usage: bench/peers/ods_peers.sh
#   BUILD=dir     Release build with the tavro static libraries (default build-peers;
#                 configure it first)
#   WORK=dir      scratch directory (default /tmp/tavro-ods-peers)
#   LO_PORT=n     UNO port for the headless soffice (default 2084)
# Needs: soffice and python3-uno, /usr/bin/time.
#
# Times: read = file to model, write = model to file, inside the process (ours
# includes the recalculation its reader and writer do; median of three runs,
# with the highest of their peaks). LibreOffice runs in a
# soffice started once; its start-up is not counted, its peak RSS is
# soffice.bin's VmHWM after the run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build-peers}
work=${WORK:-/tmp/tavro-ods-peers}
port=${LO_PORT:-2084}
mkdir -p "$work"
# shellcheck source=peer_lib.sh source-path=SCRIPTDIR
. "$here/peer_lib.sh"

cmake --build "$build" --target bench_odf_driver bench_xlsx_driver > /dev/null || {
  echo "cannot build the drivers in $build (configure it first)" >&2; exit 1; }
if ! have_libreoffice; then
  echo "soffice or python3-uno missing" >&2; exit 1
fi

"$build/bench/bench_xlsx_driver" gen "$work/bench.xlsx"
soffice -env:UserInstallation="file://$work/lo-convert" --headless --norestore \
  --convert-to ods --outdir "$work" "$work/bench.xlsx" > /dev/null 2>&1
input=$work/bench.ods
in_mb=$(awk -v b="$(stat -c %s "$input")" 'BEGIN { printf "%.2f", b / 1e6 }')

results=$work/results.txt
: > "$results"
# Ours runs three times (each a process of its own): the median of each time
# and the highest peak.
runs=$work/runs.txt
: > "$runs"
for _ in 1 2 3; do
  if times=$(/usr/bin/time -f "%e %M" -o "$work/time.txt" "$build/bench/bench_odf_driver" ods "$input" "$work/out_ours.ods"); then
    read -r read_ms write_ms _ <<< "$times"
    read -r wall_s rss_kib < "$work/time.txt"
    echo "$read_ms $write_ms $wall_s $rss_kib" >> "$runs"
  else
    echo "ours failed" >&2; exit 1
  fi
done
median() { cut -d' ' -f"$1" "$runs" | sort -g | sed -n 2p; }
peak_kib=$(cut -d' ' -f4 "$runs" | sort -g | tail -1)
echo "ours $(median 1) $(median 2) $(median 3) $((peak_kib / 1024)) $(stat -c %s "$work/out_ours.ods")" >> "$results"

libreoffice_once "$work/out_lo.ods" store "$input" "$work/out_lo.ods" calc8

echo "input: $input ($in_mb MB, 100,000 x 10, saved by LibreOffice)"
print_read_write_table
