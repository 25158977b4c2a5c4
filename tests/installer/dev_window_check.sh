#!/bin/sh
# Starts the development build of the installer on a virtual display (under
# xvfb-run) with a development server of the test's own on 127.0.0.1:1490,
# and leaves in the output folder what the server was asked (server.log),
# the message boxes the page asked for (dialogs.log), the window's name and
# the program's exit status (exit.txt; 143 when it had to be stopped). The
# dialogs answer as dialogs.txt in the output folder says ("ok" when absent).
#   dev_window_check.sh <installer> <python> <out_dir> [<page_dir>]
set -u
installer=$1
python=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
page=${4:-$here/dev_page}
# The development server's port is fixed: runs of this script side by side
# (tests run in parallel) take turns, else one window reads another's page.
exec 9> "${TMPDIR:-/tmp}/tavro-installer-dev-window-1490.lock"
flock 9
"$python" "$here/dev_server.py" "$page" "$out/server.log" > "$out/server.out" 2>&1 &
server=$!
for _ in $(seq 1 50); do
  grep -q listening "$out/server.out" 2>/dev/null && break
  sleep 0.1
done
[ -f "$out/dialogs.txt" ] || echo ok > "$out/dialogs.txt"
XDG_CACHE_HOME="$out/cache" TAVRO_DIALOG_SCRIPT="$out/dialogs.txt" TAVRO_DIALOG_LOG="$out/dialogs.log" TAVRO_SHELL_LOG="$out/shell.log" WEBKIT_DISABLE_COMPOSITING_MODE=1 "$installer" --uninstall > "$out/installer.log" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  grep -q "^/report" "$out/server.log" 2>/dev/null && break
  sleep 0.1
done
xdotool search --name '^Tavro by Quenmar - Installer v3.0.0$' getwindowname > "$out/name.txt" 2>/dev/null
# A page that ends the program itself is given a moment to.
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo $? > "$out/exit.txt"
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit 0
