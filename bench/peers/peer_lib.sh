# shellcheck shell=bash disable=SC2154  # here, work, port and results are the sourcing script's
# What the peer scripts share, sourced by them after they set here (this
# folder), work (their scratch folder), port (the UNO port) and results (the
# file of table rows): LibreOffice headless behind its UNO bridge, rows of
# read and write times, and the table those rows make.

# Whether soffice and Debian's python3 with uno are installed.
have_libreoffice() {
  command -v soffice > /dev/null && /usr/bin/python3 -c "import uno" 2> /dev/null
}

# Starts a headless soffice accepting UNO on $port, its profile in
# $work/lo-profile, and waits until it answers; arguments are a command that
# runs it (taskset -c N). Sets lo_launcher, lo_bin_pid (soffice.bin's
# process) and lo_idle_kib (its RSS before any load).
start_libreoffice() {
  "$@" soffice --headless --invisible --nologo --norestore --nodefault \
    -env:UserInstallation="file://$work/lo-profile" \
    --accept="socket,host=127.0.0.1,port=$port;urp;" > "$work/soffice.log" 2>&1 &
  lo_launcher=$!
  trap 'kill "$lo_launcher" 2> /dev/null || true' EXIT
  /usr/bin/python3 "$here/lo_peer.py" "$port" ping -
  lo_bin_pid=$(pgrep -P "$lo_launcher" soffice.bin || echo "$lo_launcher")
  lo_idle_kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$lo_bin_pid/status")
}

stop_libreoffice() {
  kill "$lo_launcher" 2> /dev/null || true
  wait "$lo_launcher" 2> /dev/null || true
  trap - EXIT
}

# Seconds since T0 (a date +%s.%N), two decimals.
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }

# Runs a command that prints "read_ms write_ms ..." under /usr/bin/time and
# adds "LABEL read_ms write_ms wall_s peak_MiB out_bytes" to $results:
# LABEL OUT CMD... (LABEL is one or more words).
timed_row() {
  local label=$1 out=$2; shift 2
  local times read_ms write_ms wall_s rss_kib
  if ! times=$(/usr/bin/time -f "%e %M" -o "$work/time.txt" "$@"); then
    echo "$label failed" >&2; return 0
  fi
  read -r read_ms write_ms _ <<< "$times"
  read -r wall_s rss_kib < "$work/time.txt"
  echo "$label $read_ms $write_ms $wall_s $((rss_kib / 1024)) $(stat -c %s "$out")" >> "$results"
}

# One lo_peer.py command in the started soffice, adding "LABEL read_ms
# write_ms wall_s peak_MiB out_bytes" to $results, the peak being
# soffice.bin's VmHWM after it: LABEL OUT LO_PEER_ARGS... Fails when the
# command does.
libreoffice_row() {
  local label=$1 out=$2; shift 2
  local t0 times wall_s hwm_kib read_ms write_ms
  t0=$(date +%s.%N)
  times=$(/usr/bin/python3 "$here/lo_peer.py" "$port" "$@") || return 1
  wall_s=$(seconds_since "$t0")
  hwm_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$lo_bin_pid/status")
  read -r read_ms write_ms <<< "$times"
  echo "$label $read_ms $write_ms $wall_s $((hwm_kib / 1024)) $(stat -c %s "$out")" >> "$results"
}

# A soffice started for one libreoffice_row labelled libreoffice, which says
# soffice.bin's RSS before the load, or that it failed: OUT LO_PEER_ARGS...
libreoffice_once() {
  start_libreoffice
  if libreoffice_row libreoffice "$@"; then
    echo "(soffice.bin idle RSS before the load: $((lo_idle_kib / 1024)) MiB)"
  else
    echo "libreoffice failed" >&2
  fi
  stop_libreoffice
}

# The table of one-file rows ("tool read_ms write_ms wall_s peak_MiB
# out_bytes", ours first) with the ratios tool/ours.
print_read_write_table() {
  awk '
    BEGIN { printf "%-12s %9s %9s %8s %9s %8s %8s %8s %8s\n", "tool", "read_ms", "write_ms", "wall_s",
              "peak_MiB", "out_MB", "read_x", "write_x", "rss_x" }
    NR == 1 { r0 = $2; w0 = $3; m0 = $5 }
    { printf "%-12s %9.0f %9.0f %8.2f %9d %8.2f %8.2f %8.2f %8.2f\n", $1, $2, $3, $4, $5, $6 / 1e6,
        $2 / r0, $3 / w0, $5 / m0 }
    END { print "ratios are tool/ours (above 1: ours is faster or smaller)" }
  ' "$results"
}
