#!/usr/bin/env bash
# PDF export of a generated 100-page document, the 200-slide deck with
# pictures and charts, and the 100,000 x 10 workbook, ours beside LibreOffice
# in one run. Both read the same files, written once by our writers. Ours runs
# in its own process per file (read + export timed inside it); LibreOffice
# runs in one soffice started once through the UNO bridge, so its start-up is
# not counted. Prints a table and the ratios LibreOffice/ours.
#
# Usage: bench/peers/pdf_peers.sh
#   BUILD=dir     Release build (default build-peers; bench_pdf_driver is built there)
#   WORK=dir      scratch directory (default /tmp/tavro-pdf-peers)
#   LO_PORT=n     UNO port for the headless soffice (default 2084)
#   LO_TIMEOUT=s  longest LibreOffice may take per file (default 900)
# Needs: /usr/bin/time, pdfinfo, soffice and python3-uno (else LibreOffice is skipped).
#
# Note: our workbook PDF is a preview (10 columns x 180 rows per sheet);
# LibreOffice prints every cell, so that row compares unlike outputs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build-peers}
work=${WORK:-/tmp/tavro-pdf-peers}
port=${LO_PORT:-2084}
lo_timeout=${LO_TIMEOUT:-900}
mkdir -p "$work"
# shellcheck source=peer_lib.sh source-path=SCRIPTDIR
. "$here/peer_lib.sh"

driver=$build/bench/bench_pdf_driver
cmake --build "$build" --target bench_pdf_driver > /dev/null || {
  echo "cannot build bench_pdf_driver in $build (configure it first)" >&2; exit 1; }
"$driver" gen "$work"

results=$work/results.txt
: > "$results"
pages_of() { pdfinfo "$1" 2> /dev/null | awk '/^Pages:/ { print $2 }'; }

for f in doc.docx deck.pptx book.xlsx; do
  out=$work/ours_${f%.*}.pdf
  times=$(/usr/bin/time -f "%e %M" -o "$work/time.txt" "$driver" run "$work/$f" "$out")
  read -r read_ms pdf_ms pages <<< "$times"
  read -r wall_s rss_kib < "$work/time.txt"
  qpdf --check "$out" > /dev/null 2>&1 && ok=yes || ok=NO
  echo "$f ours $read_ms $pdf_ms $wall_s $((rss_kib / 1024)) $(stat -c %s "$out") $pages $ok" >> "$results"
done

if have_libreoffice; then
  t0=$(date +%s.%N)
  start_libreoffice
  echo "(soffice start-up, not counted: $(seconds_since "$t0") s)"
  for f in doc.docx deck.pptx book.xlsx; do
    out=$work/lo_${f%.*}.pdf
    t0=$(date +%s.%N)
    if times=$(timeout "$lo_timeout" /usr/bin/python3 "$here/lo_peer.py" "$port" pdf "$work/$f" "$out"); then
      wall_s=$(seconds_since "$t0")
      read -r read_ms pdf_ms <<< "$times"
      echo "$f libreoffice $read_ms $pdf_ms $wall_s 0 $(stat -c %s "$out") $(pages_of "$out") -" >> "$results"
    else
      echo "libreoffice failed or timed out on $f" >&2
    fi
  done
  stop_libreoffice
else
  echo "LibreOffice skipped: soffice or python3-uno missing" >&2
fi

awk '
  BEGIN { printf "%-10s %-12s %9s %9s %8s %8s %9s %7s %6s %8s %8s\n", "file", "tool", "read_ms", "pdf_ms",
            "wall_s", "rss_MiB", "out_MB", "pages", "qpdf", "time_x", "size_x" }
  $2 == "ours" { t[$1] = $3 + $4; s[$1] = $7 }
  { tx = ($1 in t) ? ($3 + $4) / t[$1] : 0; sx = ($1 in s) ? $7 / s[$1] : 0
    printf "%-10s %-12s %9.0f %9.0f %8.2f %8d %9.2f %7s %6s %8.1f %8.2f\n", $1, $2, $3, $4, $5, $6, $7 / 1e6,
      $8, $9, tx, sx }
  END { print "time_x and size_x are tool/ours (time = read + export; above 1: ours is faster or smaller)" }
' "$results"
