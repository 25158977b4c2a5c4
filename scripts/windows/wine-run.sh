#!/bin/sh
# Runs one Windows program of the cross build under Wine:
#   wine-run.sh <prefix folder> <program.exe> [arguments...]
# The prefix is the build's own (build-windows/wine), made on first use; no
# display is used unless DISPLAY is set by the caller (Xvfb for dialogs): the
# prefix's graphics driver falls back to Wine's null driver, so that windows
# are still made (the web-view window's tests) with nothing shown. Wine's own
# debug channels stay quiet.
set -eu
PATH="${PATH:-/usr/local/bin:/usr/bin:/bin}"
export PATH
WINEPREFIX="$1"
shift
export WINEPREFIX
export WINEARCH=win64
export WINEDEBUG="${TAVRO_WINEDEBUG:--all}"
# No Mono or Gecko download prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
ready="$WINEPREFIX/.tavro-ready-2"
if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -f "$ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      env -u DISPLAY wineboot --init >/dev/null 2>&1 9>&- || true
      env -u DISPLAY wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d 'x11,null' /f \
        </dev/null >/dev/null 2>&1 9>&- || true
      wineserver -w 9>&- || true
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# The prefix's server and Wine's own service processes outlive the program
# and keep the standard handles they were started with: started here apart
# from the caller's output, so that a caller reading it (ctest, a pipe) sees
# its end when the program ends, not when the server does. Nor do they get
# the lock's descriptor: held by them, the lock would stay taken for as long
# as the server lives, and every other program would wait for its end.
(
  flock 9
  if wineserver -p10 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
exec wine "$@"
