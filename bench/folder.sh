#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a large, busy screenshot folder costs the real program: folders of 1,000, 10,000 and 100,000
# marked PNG screenshots (real, decodable files with the screen-capture attribute, not text files
# that are skipped before their marker is read). For each size, Pelago runs pinned to BENCH_CORES
# (default 0,1) on the offscreen platform with its folder set to that folder, and this reports:
#   - the RSS once it is idle (its first listing and first menu measurement done),
#   - the CPU time (both cores) while one unrelated file in the folder is rewritten every 0.1 s for
#     10 s, and while idle for the same time,
#   - the machine's load average beside each figure.
#
#   bench/folder.sh [PELAGO_BINARY]      # default: build-bench/Pelago/Pelago/pelago
#   BENCH_SIZES="1000 10000" bench/folder.sh
#
# Output: one Markdown table on standard output.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
pelago=${1:-$PWD/build-bench/Pelago/Pelago/pelago}
[ -x "$pelago" ] || { echo "bench/folder.sh: no program at $pelago (build it first)" >&2; exit 1; }
cores=${BENCH_CORES:-0,1}
sizes=${BENCH_SIZES:-1000 10000 100000}
work=$(mktemp -d /tmp/pelago-folder-bench.XXXXXX)
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
hz=$(getconf CLK_TCK)

# make_folder <folder> <count>: <count> marked PNG screenshots of 64 x 40 pixels, distinct bytes.
make_folder() {
  python3 - "$1" "$2" <<'PY'
import os, struct, sys, zlib
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
for i in range(count):
    rows = bytearray((b"\0" + bytes(range(64)) * 3) * 40)
    rows[1:4] = bytes((i % 256, (i >> 8) % 256, (i >> 16) % 256))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 40, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    path = os.path.join(folder, "Screenshot %06d.png" % i)
    with open(path, "wb") as out:
        out.write(png)
    os.setxattr(path, "user.com.apple.metadata:kMDItemIsScreenCapture", b"1")
PY
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"; }
load() { cut -d' ' -f1 /proc/loadavg; }
seconds() { awk -v t="$1" -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }'; }

echo "| files | RSS idle | CPU idle, 10 s | CPU busy folder, 10 s | load (1 min) |"
echo "|---:|---:|---:|---:|---:|"
for size in $sizes; do
  folder=$work/shots-$size
  make_folder "$folder" "$size"
  home=$work/home-$size
  mkdir -p "$home/config" "$home/runtime" "$home/cache"
  chmod 700 "$home/runtime"
  printf 'location=%s\n' "$folder" >"$home/config/com.apple.screencapture.conf"
  log=$work/log-$size
  XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/runtime XDG_CACHE_HOME=$home/cache HOME=$home \
    QT_QPA_PLATFORM=offscreen taskset -c "$cores" "$pelago" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do grep -q "Waiting for screenshots" "$log" 2>/dev/null && break; sleep 0.1; done
  # The first listing and the first measurement (ten thumbnails) have settled by then.
  sleep 5
  rss=$(rss_mb)
  before=$(cpu_ticks)
  sleep 10
  idle=$(seconds $(($(cpu_ticks) - before)))
  before=$(cpu_ticks)
  for i in $(seq 1 100); do
    echo "$i" >"$folder/notes.txt"
    sleep 0.1
  done
  busy=$(seconds $(($(cpu_ticks) - before)))
  echo "| $size | $rss MB | $idle s | $busy s | $(load) |"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  rm -rf "$folder"
done
