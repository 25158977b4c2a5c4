#!/usr/bin/env bash
# The suites whose code runs on several threads, built apart with the thread
# sanitizer and run on their threaded cases: the parallel steps' helper and
# name locks, the pieces of ZIP entries, the cell store's index, the sliced
# XLSX and ODS reads and the pieced writes, the recalculation, and the
# service's transport serving requests side by side. Any data race the
# sanitizer reports fails the run.
#
# Usage: scripts/tsan-tests.sh [build-dir (default build-tsan)] [jobs (default 2)] [build|run]
# With `build` it only builds the programs, with `run` it only runs them (CI
# builds them beside the native suite, then runs them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-tsan}
jobs=${2:-2}
step=${3:-all}
case "$step" in all | build | run) ;; *) echo "tsan: unknown step $step (build, run)" >&2; exit 2 ;; esac

# program  gtest filter
runs=(
  "tavro_util_parallel_tests *"
  "tavro_platform_tests NameLocks.*"
  "tavro_util_zip_tests ZipPieces.*"
  "tavro_workbook_tests CellMap.*:CellJson.*:SheetJson.*:WorkbookJson.*"
  "tavro_calc_tests Orders/ParallelRecalcTest.*:Recalc.*"
  "tavro_xlsx_tests WorksheetSlices.*:WorksheetWriter.*:XlsxRoundTrip.*"
  "tavro_ods_tests OdsSlices.*:OdsReader.*:OdsWriter.*"
  "tavro_server_tests Transport.*:LargeBodies.*:Bodies.*:Limits.RequestsAreServedSideBySide"
)
targets=()
for run in "${runs[@]}"; do targets+=("${run%% *}"); done

if [ "$step" != run ]; then
  # -O1 keeps the sanitized build and its runs short; the code is the same.
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DTAVRO_SANITIZE_THREAD=ON -DTAVRO_BUILD_BENCH=OFF \
    ${TAVRO_WERROR:+-DTAVRO_WERROR=$TAVRO_WERROR} >/dev/null
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
fi
[ "$step" != build ] || exit 0

for run in "${runs[@]}"; do
  program=${run%% *}
  filter=${run#* }
  exe=$(find "$dir/tests" -name "$program" -type f -perm -u+x | head -n 1)
  [ -n "$exe" ] || { echo "tsan: $program was not built" >&2; exit 1; }
  echo "tsan: $program ($filter)"
  TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    TAVRO_TEST_SOURCE_DIR="$root" "$exe" --gtest_filter="$filter" --gtest_brief=1
done
