#!/usr/bin/env bash
# What `make test` runs once the native tree is built: the native suite, and
# the threaded suites again under the thread sanitizer.
#
# Usage: scripts/test-all.sh build-dir tsan-dir jobs
#
# The native suite's LibreOffice programs share one lock and run one after
# another, so for most of the suite's time a core waits. Beside it the
# thread-sanitised programs are built (and first, with TAVRO_WINDOWS_BESIDE=1
# as CI sets it, the Windows libraries into their cache: scripts/windows/deps.sh,
# one job), at the lowest priority so that the tests keep the cores they ask
# for. That build's output goes to a log, shown if it fails; the sanitised
# suites run after the native ones.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:?build dir}
tsan_dir=${2:?tsan build dir}
jobs=${3:?jobs}

beside_log="$build_dir/beside-tests.log"
beside_steps='bash scripts/tsan-tests.sh "$1" "$2" build'
if [ "${TAVRO_WINDOWS_BESIDE:-0}" = 1 ]; then
  beside_steps="bash scripts/install-deps.sh --windows && JOBS=1 bash scripts/windows/deps.sh && $beside_steps"
fi
# In a process group of its own, so that a run that stops early stops it too.
set -m
nice -n 19 bash -c "$beside_steps" beside "$tsan_dir" "$jobs" >"$beside_log" 2>&1 &
beside=$!
set +m
trap 'kill -- -"$beside" 2>/dev/null || true' EXIT

tests=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" || tests=$?
if [ "$tests" -ne 0 ]; then
  echo "test: the native suite failed" >&2
  exit "$tests"
fi
echo "test: native suite passed; waiting for the build beside it ($beside_log)"
if ! wait "$beside"; then
  cat "$beside_log"
  echo "test: the build beside the native suite failed (log above, $beside_log)" >&2
  exit 1
fi
trap - EXIT
bash scripts/tsan-tests.sh "$tsan_dir" "$jobs" run
