#!/usr/bin/env bash
# Import and export of the 2,000-paragraph document as ODT and of the
# 200-slide deck as ODP, ours beside LibreOffice in one run. Both read the
# same files, written once by our writers, and write them back in the same
# format. Ours runs in its own process per file; LibreOffice in a soffice
# started once per file, its start-up not counted, its peak RSS the
# soffice.bin VmHWM after the run. Prints a table and the ratios peer/ours.
#
# Usage: bench/peers/odf_peers.sh
#   BUILD=dir     build with the tavro static libraries (default build; a
#                 Release build gives the fairest figures)
#   WORK=dir      scratch directory (default /tmp/tavro-odf-peers)
#   LO_PORT=n     UNO port for the headless soffice (default 2084)
# Needs: a C++ build, /usr/bin/time, soffice and python3-uno (else LibreOffice is skipped).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build}
work=${WORK:-/tmp/tavro-odf-peers}
port=${LO_PORT:-2084}
mkdir -p "$work"
# shellcheck source=peer_lib.sh source-path=SCRIPTDIR
. "$here/peer_lib.sh"

driver=$build/bench/bench_odf_driver
cmake --build "$build" --target bench_odf_driver >/dev/null || {
  echo "cannot build bench_odf_driver in $build (configure it first)" >&2; exit 1; }

results=$work/results.txt
: > "$results"

# FORMAT IN OUT FILTER, in a soffice of its own.
libreoffice() {
  local format=$1 input=$2 out=$3 filter=$4
  start_libreoffice
  if ! libreoffice_row "$format libreoffice" "$out" store "$input" "$out" "$filter"; then
    echo "libreoffice $format failed" >&2
  fi
  stop_libreoffice
}

"$driver" gen-odt "$work/bench.odt"
"$driver" gen-odp "$work/bench.odp"
timed_row "odt ours" "$work/out_ours.odt" "$driver" odt "$work/bench.odt" "$work/out_ours.odt"
timed_row "odp ours" "$work/out_ours.odp" "$driver" odp "$work/bench.odp" "$work/out_ours.odp"

if have_libreoffice; then
  libreoffice odt "$work/bench.odt" "$work/out_lo.odt" writer8
  libreoffice odp "$work/bench.odp" "$work/out_lo.odp" impress8
else
  echo "LibreOffice skipped: soffice or python3-uno missing" >&2
fi

echo "inputs: $work/bench.odt ($(stat -c %s "$work/bench.odt") bytes, 2,000 paragraphs)," \
     "$work/bench.odp ($(stat -c %s "$work/bench.odp") bytes, 200 slides)"
awk '
  BEGIN { printf "%-5s %-12s %9s %9s %8s %9s %8s %8s %8s %8s\n", "file", "tool", "read_ms", "write_ms",
            "wall_s", "peak_MiB", "out_KB", "read_x", "write_x", "rss_x" }
  $2 == "ours" { r0[$1] = $3; w0[$1] = $4; m0[$1] = $6 }
  { line[NR] = $0 }
  END {
    for (i = 1; i <= NR; ++i) {
      split(line[i], f, " ")
      printf "%-5s %-12s %9.1f %9.1f %8.2f %9d %8.1f %8.1f %8.1f %8.1f\n", f[1], f[2], f[3], f[4], f[5], f[6],
        f[7] / 1e3, f[3] / r0[f[1]], f[4] / w0[f[1]], f[6] / (m0[f[1]] > 0 ? m0[f[1]] : 1)
    }
    print "ratios are tool/ours (above 1: ours is faster or smaller)"
  }
' "$results"
