#!/usr/bin/env bash
# Recalculation of the 1,000,000-cell bench workbook (bench/calc_bench.cpp:
# 900,000 literals, 100,000 formulas of row sums, averages, a chain down a
# column, references to a second sheet and lookups into a table there), ours
# beside HyperFormula and LibreOffice in one run. Prints a table and the ratios peer/ours.
#
# Then the mixes of formulas as real workbooks hold them, made at bench time
# by calc_peers.mjs (a loan book, a grade book, an inventory with lookups, a
# report of criteria formulas, nearest and wildcard lookups with SUMPRODUCT
# over text equality): per mix, our stateless and kept
# recalculation and one-cell edit (bench_xlsx_driver recalc) beside
# LibreOffice's calculateAll and edit and HyperFormula's
# rebuildAndRecalculate and edit, first on all cores and then with each
# pinned to one core (taskset -c $PIN_CPU), with every side's check cell (a
# sum of the mix's formula results) to show they computed the same.
#
# Usage: bench/peers/calc_peers.sh
#   MIXES_ONLY=1  only the mixes
#   MIXES="a b"   which mixes (default all: node calc_peers.mjs mixes)
#   PIN_CPU=n     the core the pinned runs take (default 2)
#   MIX_REPEATS=n repeats of each timed recalculation in the mixes (default 5)
#   HF_TIMEOUT=s  seconds HyperFormula may take on one mix (default 240; "timeout" is printed)
#   BUILD=dir     Release build with bench/bench_calc and the tavro static libraries
#                 (default build-peers)
#   WORK=dir      scratch directory (default /tmp/tavro-peers)
#   LO_PORT=n     UNO port for the headless soffice (default 2084)
#   HF_NODE_MODULES=dir   where hyperformula lives (default tests/interop/node_modules,
#                         installed by scripts/install-deps.sh)
#   PEERS_NODE_MODULES=dir   where xlsx (SheetJS) lives, used to write the XLSX
#   LO_REPEATS=n  LibreOffice's calculateAll repeats after the first (default 7)
# Needs: node, /usr/bin/time, soffice and python3-uno (else LibreOffice is skipped).
#
# Columns: load = building the engine from the data (HyperFormula's
# buildFromSheets computes everything once; LibreOffice's is the XLSX load; ours
# is reading the XLSX, which recalculates), first = the first calculation of
# cells just read (ours: bench_calc's freshly made cells; LibreOffice: the
# first calculateAll after the load), full = a full recalculation of a
# workbook calculated once already, the median of several in the run (bench_calc
# evaluate_workbook_formulas, rebuildAndRecalculate, the repeats of
# calculateAll), kept = every formula evaluated again in a workbook kept
# calculated (ours: XlsxCalcSession::recalculate_all on the session's compiled
# formulas and cell index; LibreOffice: the same repeats of calculateAll on
# the document it keeps loaded, so its kept equals its full), edit = one
# changed input (A1) and what depends on it (ours: through a calculation
# session kept between batches). Sheet1!N25000 is printed to show that every
# side computed the same chain.
#
# Which ratio compares what: full_x sets our stateless recalculation (every
# cell primed, indexed and every formula compiled again) against the peers'
# warm recalculation; kept_x sets ours from a kept session against
# LibreOffice's repeated calculateAll, warm against warm, each keeping what
# it built; first_x is the first calculation on both sides.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build-peers}
work=${WORK:-/tmp/tavro-peers}
port=${LO_PORT:-2084}
lo_repeats=${LO_REPEATS:-7}
mkdir -p "$work"
[[ -x $build/bench/bench_calc ]] || { echo "missing $build/bench/bench_calc" >&2; exit 1; }

# shellcheck source=peer_lib.sh source-path=SCRIPTDIR
. "$here/peer_lib.sh"

pin_cpu=${PIN_CPU:-2}
mix_repeats=${MIX_REPEATS:-5}

# One mix on every side: MIX PIN ("all" or "one"), rows into $mix_results.
run_mix() {
  local mix=$1 pin=$2 check_sheet check_ref edit_sheet edit_ref out
  local -a on=()
  [[ $pin == one ]] && on=(taskset -c "$pin_cpu")
  read -r _ check_sheet check_ref edit_sheet edit_ref < <(node "$here/calc_peers.mjs" mixes | grep "^$mix ")
  local file=$work/mix_$mix.xlsx
  if out=$("${on[@]}" "$build/bench/bench_xlsx_driver" recalc "$file" "$mix_repeats" \
      "$check_sheet" "$check_ref" "$edit_sheet" "$edit_ref"); then
    read -r stateless_ms kept_ms edit_ms probe <<< "$out"
    echo "$mix $pin ours $stateless_ms $kept_ms $edit_ms $probe" >> "$mix_results"
  fi
  if out=$(timeout "${HF_TIMEOUT:-240}" "${on[@]}" node "$here/calc_peers.mjs" hf-mix "$mix"); then
    read -r _ full_ms edit_ms probe <<< "$out"
    echo "$mix $pin hyperformula $full_ms - $edit_ms $probe" >> "$mix_results"
  else
    echo "$mix $pin hyperformula - - - timeout" >> "$mix_results"
  fi
  if have_libreoffice; then
    # soffice and the threads it starts inherit the pinning.
    start_libreoffice "${on[@]}"
    if out=$(/usr/bin/python3 "$here/lo_peer.py" "$port" calc "$file" "$mix_repeats" \
        "$check_sheet" "$check_ref" "$edit_sheet" "$edit_ref"); then
      read -r _ _ full_ms edit_ms probe <<< "$out"
      echo "$mix $pin libreoffice $full_ms $full_ms $edit_ms $probe" >> "$mix_results"
    fi
    stop_libreoffice
  fi
}

mixes() {
  [[ -x $build/bench/bench_xlsx_driver ]] || { echo "missing $build/bench/bench_xlsx_driver" >&2; return 1; }
  mix_results=$work/calc_mix_results.txt
  : > "$mix_results"
  local mix
  for mix in ${MIXES:-$(node "$here/calc_peers.mjs" mixes | awk '{ print $1 }')}; do
    node "$here/calc_peers.mjs" gen-mix "$mix" "$work/mix_$mix.xlsx"
    run_mix "$mix" all
    run_mix "$mix" one
  done
  echo "mixes (load: $(uptime | sed 's/.*load average: //')), one = each pinned to core $pin_cpu"
  awk '
    function ratio(a, b) { return (a == "-" || b == "-" || b == 0) ? "-" : sprintf("%.1f", a / b) }
    BEGIN { printf "%-10s %-4s %-13s %12s %9s %9s %8s %8s  %s\n", "mix", "on", "tool",
              "stateless_ms", "kept_ms", "edit_ms", "kept_x", "edit_x", "check" }
    $3 == "ours" { k[$1 " " $2] = $5; e[$1 " " $2] = $6 }
    { key = $1 " " $2
      printf "%-10s %-4s %-13s %12s %9s %9s %8s %8s  %s\n", $1, $2, $3, $4, $5, $6,
        ($3 == "ours") ? "-" : ratio($5 == "-" ? $4 : $5, k[key]), ($3 == "ours") ? "-" : ratio($6, e[key]), $7 }
    END { print "kept_x, edit_x: tool/ours (above 1: ours is faster); the peers have one full recalculation (their kept)" }
  ' "$mix_results"
}

if [[ ${MIXES_ONLY:-} == 1 ]]; then
  mixes
  exit 0
fi

results=$work/calc_results.txt
: > "$results"
input=$work/calc.xlsx
node "$here/calc_peers.mjs" gen "$input"

# --- ours: bench_calc (in memory) and the XLSX read through the driver ----------
# The kept recalculation runs in a process of its own: the peak is that of
# the stateless recalculations and the edit session, as it always was.
/usr/bin/time -f "%M" -o "$work/time.txt" "$build/bench/bench_calc" --benchmark_format=json \
  --benchmark_filter='BM_(Full|First|BatchOneEdit|OneShot)' > "$work/bench_calc.json"
"$build/bench/bench_calc" --benchmark_format=json --benchmark_filter='BM_KeptRecalculation' \
  > "$work/bench_calc_kept.json"
read -r first_ms full_ms kept_ms edit_ms < <(node -e '
  const read = (f) => JSON.parse(require("fs").readFileSync(f, "utf8")).benchmarks;
  const r = [...read(process.argv[1]), ...read(process.argv[2])];
  const b = (n) => r.find((x) => x.name.startsWith(n));
  console.log(b("BM_FirstCalculation").median_ms.toFixed(1), b("BM_FullRecalculation").median_ms.toFixed(1),
              b("BM_KeptRecalculation").median_ms.toFixed(1), b("BM_BatchOneEdit").real_time.toFixed(3));
' "$work/bench_calc.json" "$work/bench_calc_kept.json")
rss_kib=$(cat "$work/time.txt")
probe="-"
load_ms="-"
if [[ -x $build/bench/bench_xlsx_driver ]]; then
  read -r load_ms probe < <("$build/bench/bench_xlsx_driver" cell "$input" Sheet1 N25000)
fi
echo "ours $load_ms $first_ms $full_ms $kept_ms $edit_ms $((rss_kib / 1024)) $probe" >> "$results"

# --- HyperFormula -------------------------------------------------------------------
if out=$(/usr/bin/time -f "%M" -o "$work/time.txt" node "$here/calc_peers.mjs" hf); then
  read -r load_ms full_ms edit_ms probe <<< "$out"
  echo "hyperformula $load_ms - $full_ms - $edit_ms $(( $(cat "$work/time.txt") / 1024 )) $probe" >> "$results"
else
  echo "HyperFormula failed (is it installed in tests/interop/node_modules?)" >&2
fi

# --- LibreOffice ---------------------------------------------------------------------
if have_libreoffice; then
  start_libreoffice
  if out=$(/usr/bin/python3 "$here/lo_peer.py" "$port" calc "$input" "$lo_repeats"); then
    hwm_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$lo_bin_pid/status")
    read -r load_ms first_ms full_ms edit_ms probe <<< "$out"
    echo "libreoffice $load_ms $first_ms $full_ms $full_ms $edit_ms $((hwm_kib / 1024)) $probe" >> "$results"
  else
    echo "libreoffice failed" >&2
  fi
  stop_libreoffice
else
  echo "LibreOffice skipped: soffice or python3-uno missing" >&2
fi

# --- table -----------------------------------------------------------------------------
echo "input: $input ($(awk -v b="$(stat -c %s "$input")" 'BEGIN { printf "%.2f", b / 1e6 }') MB), 1,000,000 cells"
awk '
  function ratio(a, b) { return (a == "-" || b == "-" || b == 0) ? "-" : sprintf("%.2f", a / b) }
  BEGIN { printf "%-13s %8s %8s %8s %8s %8s %9s %8s %8s %8s %8s %8s  %s\n", "tool", "load_ms",
            "first_ms", "full_ms", "kept_ms", "edit_ms", "peak_MiB", "load_x", "first_x", "full_x",
            "kept_x", "edit_x", "N25000" }
  NR == 1 { l0 = $2; c0 = $3; f0 = $4; k0 = $5; e0 = $6 }
  { printf "%-13s %8s %8s %8s %8s %8s %9s %8s %8s %8s %8s %8s  %s\n", $1, $2, $3, $4, $5, $6, $7,
      ratio($2, l0), ratio($3, c0), ratio($4, f0), ratio($5, k0), ratio($6, e0), $8 }
  END { print "ratios are tool/ours (above 1: ours is faster); ours peak is bench_calc'"'"'s" }
' "$results"

mixes
