#!/usr/bin/env bash
# `make windows`: the Windows programs (tavro-server.exe, tavro-desktop.exe,
# quenmar-installer.exe) and their tests, cross-built with MinGW-w64 into
# build-windows/ (BUILD_WINDOWS_DIR). The libraries come from
# scripts/windows/deps.sh, built once into a cache outside the clone.
#
#   build.sh           configure and build
#   build.sh test      and then run the Wine test run (ctest under Wine)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
build="${BUILD_WINDOWS_DIR:-build-windows}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
jobs="${JOBS:-2}"

started=$SECONDS
deps="$(JOBS="$jobs" bash scripts/windows/deps.sh | tail -n1)"
echo "windows: libraries from $deps ($((SECONDS - started)) s)"
sdk_started=$SECONDS
webview2="$(bash scripts/windows/webview2-sdk.sh | tail -n1)"
echo "windows: WebView2 SDK from $webview2 ($((SECONDS - sdk_started)) s)"

configure_started=$SECONDS
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/scripts/windows/mingw-w64-x86_64.cmake" \
  -DTAVRO_WINDOWS_DEPS="$deps" -DTAVRO_WEBVIEW2_SDK="$webview2" -DZLIB_LIBRARY="/usr/x86_64-w64-mingw32/lib/libz.a" -DZLIB_LIBRARY_RELEASE="/usr/x86_64-w64-mingw32/lib/libz.a" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DTAVRO_BUILD_BENCH=OFF ${TAVRO_WERROR:+-DTAVRO_WERROR=$TAVRO_WERROR} \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/scripts/windows/wine-run.sh;$build/wine" >/dev/null
build_started=$SECONDS
cmake --build "$build" -j "$jobs"
echo "windows: configured in $((build_started - configure_started)) s, built in $((SECONDS - build_started)) s"

if [ "${1:-}" = test ]; then
  test_started=$SECONDS
  # Now and then Wine fails to start a program before it runs (no output,
  # a few hundredths of a second): such a test is run once more. A test that
  # fails twice still fails the run.
  ctest --test-dir "$build" --output-on-failure --repeat until-pass:2 -j "$jobs"
  echo "windows: Wine test run in $((SECONDS - test_started)) s"
fi
