#!/bin/sh
# Starts the installer on a virtual display (under xvfb-run), waits for its
# window and for the page to report its state in colour, and leaves the
# window's geometry, its name, its icon, what it handed to the system's opener
# (shell.log), the message boxes it was asked for (dialogs.log) and a
# screenshot in the output folder.
#   window_check.sh <installer> <out_dir>
set -u
installer=$1
out=$2
echo ok > "$out/dialogs.txt"
TAVRO_SHELL_LOG="$out/shell.log" TAVRO_DIALOG_SCRIPT="$out/dialogs.txt" TAVRO_DIALOG_LOG="$out/dialogs.log" WEBKIT_DISABLE_COMPOSITING_MODE=1 "$installer" > "$out/installer.log" 2>&1 &
pid=$!
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --name '^Tavro by Quenmar - Installer v3.0.0$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 0.2
done
if [ -z "$window" ]; then
  echo "no window" > "$out/result.txt"
  kill "$pid" 2>/dev/null
  exit 0
fi
xdotool getwindowname "$window" > "$out/name.txt"
# The page paints green once the description arrived, red on an error.
colour=""
for _ in $(seq 1 100); do
  eval "$(xdotool getwindowgeometry --shell "$window")"
  colour=$(import -window root -crop "1x1+$((X + WIDTH / 2))+$((Y + HEIGHT - 20))" -depth 8 txt:- 2>/dev/null | tail -n 1 | grep -o '#[0-9A-Fa-f]\{6\}')
  [ "$colour" = "#14532D" ] || [ "$colour" = "#7F1D1D" ] && break
  sleep 0.2
done
xwininfo -id "$window" > "$out/xwininfo.txt"
xprop -id "$window" -notype -f _NET_WM_ICON 32c ' = $0+' _NET_WM_ICON > "$out/icon.txt" 2>&1
# The page clicked its links before painting; the opener call follows.
for _ in $(seq 1 50); do
  [ -s "$out/shell.log" ] && [ -s "$out/dialogs.log" ] && break
  sleep 0.2
done
sleep 1
import -window root "$out/shot.png"
echo "$colour" > "$out/result.txt"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
