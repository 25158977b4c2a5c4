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

driver=$build/bench/bench_odf_driver
cmake --build "$build" --target bench_odf_driver >/dev/null || {
  echo "cannot build bench_odf_driver in $build (configure it first)" >&2; exit 1; }

results=$work/results.txt
: > "$results"

# NAME FORMAT OUT CMD... ; the tool prints "read_ms write_ms ...".
timed() {
  local name=$1 format=$2 out=$3; shift 3
  local times
  if ! times=$(/usr/bin/time -f "%e %M" -o "$work/time.txt" "$@"); then
    echo "$name $format failed" >&2; return 0
  fi
  read -r read_ms write_ms _ <<< "$times"
  read -r wall_s rss_kib < "$work/time.txt"
  echo "$format $name $read_ms $write_ms $wall_s $((rss_kib / 1024)) $(stat -c %s "$out")" >> "$results"
}

# FORMAT IN OUT FILTER
libreoffice() {
  local format=$1 input=$2 out=$3 filter=$4
  soffice --headless --invisible --nologo --norestore --nodefault \
    -env:UserInstallation="file://$work/lo-profile" \
    --accept="socket,host=127.0.0.1,port=$port;urp;" > "$work/soffice.log" 2>&1 &
  local launcher=$!
  trap 'kill "$launcher" 2> /dev/null || true' EXIT
  /usr/bin/python3 "$here/lo_peer.py" "$port" ping -
  local bin_pid
  bin_pid=$(pgrep -P "$launcher" soffice.bin || echo "$launcher")
  local t0 times
  t0=$(date +%s.%N)
  if times=$(/usr/bin/python3 "$here/lo_peer.py" "$port" store "$input" "$out" "$filter"); then
    local wall_s hwm_kib
    wall_s=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    hwm_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$bin_pid/status")
    read -r read_ms write_ms <<< "$times"
    echo "$format libreoffice $read_ms $write_ms $wall_s $((hwm_kib / 1024)) $(stat -c %s "$out")" >> "$results"
  else
    echo "libreoffice $format failed" >&2
  fi
  kill "$launcher" 2> /dev/null || true
  wait "$launcher" 2> /dev/null || true
  trap - EXIT
}

"$driver" gen-odt "$work/bench.odt"
"$driver" gen-odp "$work/bench.odp"
timed ours odt "$work/out_ours.odt" "$driver" odt "$work/bench.odt" "$work/out_ours.odt"
timed ours odp "$work/out_ours.odp" "$driver" odp "$work/bench.odp" "$work/out_ours.odp"

if command -v soffice > /dev/null && /usr/bin/python3 -c "import uno" 2> /dev/null; then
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
