#!/usr/bin/env bash
# Packing the installer payload: `tavro-server --pack-payload` beside
# `tar -c | zstd -19 -T1` of the same stage, in one run; then unpacking it as an
# installation does (read whole and checked against its digest, staged, moved
# into place) beside `zstd -dc | tar -x`, which checks nothing but the frame. The stage (1 GiB by
# default) is generated in /tmp at run time and removed afterwards: a third
# shared libraries copied from the system (what an installer mostly carries),
# a third generated text (logs, source-like lines, JSON), a third random bytes
# (already compressed media), in nested folders with many small files and a
# few large ones. Prints wall time, CPU time (user + system, all processes and
# threads; steadier than wall time on a shared machine), peak RSS and output
# size of each, and the ratios peer/ours.
#
# Usage: bench/peers/payload_peers.sh
#   BUILD=dir      build with tavro-server (default build); the unpacking half
#                  needs bench_installer_driver there (-DTAVRO_BUILD_BENCH=ON)
#   SIZE_MIB=n     stage size (default 1024)
#   WORK=dir       scratch directory (default: a new one under /tmp)
# Needs: python3, GNU tar, zstd, /usr/bin/time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build}
size_mib=${SIZE_MIB:-1024}
server=$build/server/tavro-server
[ -x "$server" ] || { echo "no $server (build tavro-server first)" >&2; exit 1; }
work=${WORK:-$(mktemp -d /tmp/tavro-payload-bench-XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

stage=$work/stage
python3 - "$stage" "$size_mib" <<'PY'
import glob, os, random, sys

stage, total = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(20261215)
share = total // 3
os.makedirs(stage)

def place(kind, index, data):
    folder = os.path.join(stage, kind, "group%02d" % (index % 7), "sub%d" % (index % 3))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "%s_%05d.bin" % (kind, index)), "wb") as f:
        f.write(data)

def sizes(budget):
    # Many small files, some medium, a few large.
    while budget > 0:
        size = rng.choice([rng.randint(200, 8 << 10)] * 6 + [rng.randint(64 << 10, 2 << 20)] * 3 +
                          [rng.randint(8 << 20, 24 << 20)])
        size = min(size, budget)
        budget -= size
        yield size

# Shared libraries of this system, read in turn.
libs = [p for p in sorted(glob.glob("/usr/lib/x86_64-linux-gnu/**/*.so*", recursive=True))
        if os.path.isfile(p) and not os.path.islink(p)]
lib_bytes, pending = 0, b""
for i, size in enumerate(sizes(share)):
    while len(pending) < size and libs:
        with open(libs.pop(0), "rb") as f:
            pending += f.read()
    if len(pending) < size:
        pending += rng.randbytes(size - len(pending))
    place("lib", i, pending[:size])
    pending = pending[size:]

words = ("tavro quenmar document sheet slide workbook cell value formula render page font image "
         "error warning info debug request reply status ok false true null index table column row "
         "style border merge chart series axis legend title text paragraph run bold italic").split()
def text(size):
    out, n = [], 0
    while n < size:
        kind = rng.random()
        if kind < 0.4:
            line = "2026-12-%02d %02d:%02d:%02d [%s] %s id=%d\n" % (
                rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
                rng.choice(["INFO", "WARN", "DEBUG"]), " ".join(rng.choices(words, k=rng.randint(4, 12))),
                rng.randint(0, 10**6))
        elif kind < 0.7:
            line = "    %s = %s(%s, %d);\n" % (rng.choice(words), rng.choice(words),
                                             ", ".join(rng.choices(words, k=3)), rng.randint(0, 999))
        else:
            line = '{"%s": %d, "%s": "%s"},\n' % (rng.choice(words), rng.randint(0, 99999), rng.choice(words),
                                                rng.choice(words))
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]
for i, size in enumerate(sizes(share)):
    place("text", i, text(size))
for i, size in enumerate(sizes(total - 2 * share)):
    place("media", i, rng.randbytes(size))
PY
stage_bytes=$(du -sb "$stage" | cut -f1)
files=$(find "$stage" -type f | wc -l)
echo "stage: $files files, $stage_bytes bytes"

results=$work/results.txt
: > "$results"
timed() {  # NAME OUT CMD...
  local name=$1 out=$2; shift 2
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" > /dev/null
  read -r wall user sys rss < "$work/time.txt"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  echo "$name $wall $cpu $((rss / 1024)) $(stat -c %s "$out")" >> "$results"
}
sync
timed ours "$work/ours.tar.zst" "$server" --pack-payload "$stage" "$work/ours.tar.zst"
sync
timed "tar|zstd" "$work/peer.tar.zst" sh -c "tar -C '$stage' -cf - . | zstd -19 -T1 -q -c > '$work/peer.tar.zst'"

# Both archives must hold the same files.
zstd -dc "$work/ours.tar.zst" | tar -tf - | sed 's|^\./||; s|/$||' | grep -v '^$' | sort > "$work/ours.list"
zstd -dc "$work/peer.tar.zst" | tar -tf - | sed 's|^\./||; s|/$||' | grep -v '^$' | sort > "$work/peer.list"
cmp -s "$work/ours.list" "$work/peer.list" || echo "WARNING: the two archives list different entries" >&2

printf '%-10s %10s %10s %10s %14s\n' tool wall_s cpu_s rss_mib out_bytes
while read -r name wall cpu rss out; do
  printf '%-10s %10s %10s %10s %14s\n' "$name" "$wall" "$cpu" "$rss" "$out"
done < "$results"
awk 'NR == 1 { w = $2; c = $3; o = $5 } NR == 2 {
  printf "ratio peer/ours: wall %.3f, cpu %.3f, size %.5f\n", $2 / w, $3 / c, $5 / o }' "$results"

# Unpacking, each into a fresh folder, alternately twice.
driver=$build/bench/bench_installer_driver
if [ -x "$driver" ]; then
  digest=$(sha256sum "$work/ours.tar.zst" | cut -d' ' -f1)
  unpacked=$work/unpacked.txt
  : > "$unpacked"
  for round in 1 2; do
    rm -rf "$work/x"; sync
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$driver" "$work/ours.tar.zst" "$work/x/ours" "$digest" > /dev/null
    read -r wall user sys rss < "$work/time.txt"
    echo "ours $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') $((rss / 1024))" >> "$unpacked"
    rm -rf "$work/x"; mkdir -p "$work/x/peer"; sync
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" sh -c "zstd -dc -q '$work/ours.tar.zst' | tar -xf - -C '$work/x/peer'"
    read -r wall user sys rss < "$work/time.txt"
    echo "zstd|tar $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') $((rss / 1024))" >> "$unpacked"
  done
  echo
  printf '%-10s %10s %10s %10s\n' unpack wall_s cpu_s rss_mib
  while read -r name wall cpu rss; do printf '%-10s %10s %10s %10s\n' "$name" "$wall" "$cpu" "$rss"; done < "$unpacked"
  awk '$1 == "ours" { w += $2; c += $3 } $1 != "ours" { pw += $2; pc += $3 }
       END { printf "unpack ratio peer/ours: wall %.3f, cpu %.3f\n", pw / w, pc / c }' "$unpacked"
else
  echo "(no $driver: unpacking not timed)"
fi
