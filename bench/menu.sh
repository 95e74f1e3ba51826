#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Click → menu through the real program, read from outside it. A private X server (Xvfb) with a
# window manager (openbox), an XEmbed tray (trayer) and a session bus with its accessibility bus;
# Pelago pinned to BENCH_CORES (default 0,1) watching a folder of SIZE marked PNG screenshots: small
# ones (pelago-bench-folder) and, newest, the ten 2880 x 1800 screenshots of the inputs' recent/.
# For each size and each of BENCH_TRIALS runs, a fresh home (no thumbnail cache) and:
#   - cold: the icon clicked 0.2 s after it appears in the tray; the time from the click to the
#     true count on screen ("Archive: SIZE screenshots - ...") and to the final menu (the preview and
#     the nine thumbnails all showing pictures),
#   - warm: the menu closed (Escape) and clicked again: the same two times.
# What is on screen is read by bench/menu-probe.py over AT-SPI (the menu items' names) and from the
# screen's pixels, never from the program's output. Beside them the floors, pinned the same way: ten
# full decodes of the recent screenshots (pelago-bench floor-ten-decodes) and one bare listing of the
# folder (pelago-bench floor-listing, measured at 10 and 10,000 entries and taken in proportion to
# the entries at other sizes). Every figure is a median, with the 1-minute load average beside it.
# Writes a Markdown section to FIGURES (bench/run.sh puts it into RESULTS.md) and shows it.
#
#   bench/menu.sh BUILD FIGURES   # BUILD holds Pelago/Pelago/pelago and bench/pelago-bench{,-folder,-inputs}
#   BENCH_CORES=13,14 BENCH_SIZES="10 10000" BENCH_TRIALS=3 bench/menu.sh build-bench /tmp/menu.md
# PELAGO_BENCH_INPUTS may name run.sh's inputs (their recent/ is used); else they are made here.
set -euo pipefail
export LC_ALL=C
[ $# = 2 ] || { echo "usage: bench/menu.sh <build> <figures.md>" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
pelago=$1/Pelago/Pelago/pelago
maker=$1/bench/pelago-bench-folder
bench=$1/bench/pelago-bench
painter=$1/bench/pelago-bench-inputs
probe=$root/bench/menu-probe.py
figures=$2
python=/usr/bin/python3  # Debian's, which has pyatspi and GDK's bindings
cores=${BENCH_CORES:-0,1}
sizes=${BENCH_SIZES:-10 10000 100000}
trials=${BENCH_TRIALS:-5}
marker=user.com.apple.metadata:kMDItemIsScreenCapture

source "$root/bench/lib.sh"
for tool in "$pelago" "$maker" "$bench" "$painter"; do
  [ -x "$tool" ] || fail "no program at $tool (build it first)"
done
for tool in Xvfb openbox trayer dbus-daemon xdotool xwininfo setfattr taskset; do
  command -v "$tool" >/dev/null || fail "needs $tool (PELAGO_BENCH_PACKAGES=1 scripts/packages.sh)"
done
"$python" -c 'import pyatspi, gi; gi.require_version("Gdk", "3.0"); from gi.repository import Gdk' 2>/dev/null ||
  fail "needs python3-pyatspi and gir1.2-gtk-3.0"

work=$(mktemp -d "${TMPDIR:-/tmp}/pelago-menu-bench.XXXXXX")
pids=()
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
grouped() { echo "$1" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta'; }

# --- inputs: the ten recent screenshots ----------------------------------------------------------
inputs=${PELAGO_BENCH_INPUTS:-$work/inputs}
if [ ! -d "$inputs/recent" ]; then
  mkdir -p "$inputs/recent"
  for i in 01 02 03 04 05 06 07 08 09 10; do
    "$painter" 2880 1800 "1$i" "$inputs/recent/Screenshot $i.png"
    setfattr -n "$marker" -v 1 "$inputs/recent/Screenshot $i.png"
  done
fi

# --- the session ---------------------------------------------------------------------------------
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.05; done
xwininfo -root >/dev/null 2>&1 || fail "Xvfb did not start (see $work/xvfb.log)"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype request --height 24 >"$work/trayer.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do xwininfo -name panel 2>/dev/null | grep -q IsViewable && break; sleep 0.05; done
dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>"$work/bus.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
# Without a screen reader running, Qt's bridge stays off unless told otherwise.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# launch <folder>: Pelago in a fresh home watching <folder>; sets pid and log.
launch() {
  local home=$work/home
  rm -rf "$home"
  mkdir -p "$home/config" "$home/runtime" "$home/cache"
  chmod 700 "$home/runtime"
  printf 'location=%s\n' "$1" >"$home/config/com.apple.screencapture.conf"
  log=$home/log
  env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" XDG_CACHE_HOME="$home/cache" \
    QT_QPA_PLATFORM=xcb taskset -c "$cores" "$pelago" >"$log" 2>&1 &
  pid=$!
}
terminate() {
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
  # The tray drops the icon's window once it is gone.
  for _ in $(seq 100); do xwininfo -name panel -tree 2>/dev/null | grep -q '"pelago" "Pelago"' || break; sleep 0.02; done
}
# field <json file> <name>: one figure of each run, one a line.
field() { "$python" -c 'import json, sys
for line in open(sys.argv[1]):
    value = json.loads(line)[sys.argv[2]]
    if value is not None: print(value)' "$1" "$2"; }
false_zeros() { "$python" -c 'import json, sys
seen = sum(1 for line in open(sys.argv[1]) for _, text in json.loads(line)["lines"] if text.startswith("Archive: 0 "))
print(seen)' "$1"; }

# --- the floors ----------------------------------------------------------------------------------
# Ten full decodes of the recent screenshots, and the bare listing (statx and getxattr of each entry,
# one thread) of pelago-bench's folders of 10 and 10,000 screenshots, pinned as the program is.
# The two run apart: a CSV report needs the same counters in every row, and only the decodes count CPU.
for filter in '^floor-ten-decodes/2880x1800/' '^floor-listing/'; do
  PELAGO_BENCH_INPUTS=$inputs QT_QPA_PLATFORM=offscreen taskset -c "$cores" "$bench" \
    --benchmark_filter="$filter" --benchmark_repetitions=$((trials < 3 ? 3 : trials)) \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 --benchmark_format=csv >>"$work/floors.csv" 2>"$work/floors.log" ||
    fail "pelago-bench failed (see $work/floors.log)"
done
floors_load=$(load1)
# floor_ms <name>: the median of one of them, in ms.
floor_ms() {
  awk -F, -v name="\"$1/" '$1 ~ /_median"$/ && index($1, name) == 1 { t = $3; unit = $5; gsub(/"/, "", unit)
    if (unit == "ns") t /= 1e6; else if (unit == "us") t /= 1e3; else if (unit == "s") t *= 1e3; printf "%.1f", t; found = 1 }
    END { exit !found }' "$work/floors.csv" || fail "no figure for $1 in $work/floors.csv"
}
decodes_ms=$(floor_ms floor-ten-decodes/2880x1800)
listing_10=$(floor_ms floor-listing/10)
listing_10000=$(floor_ms floor-listing/10000)
# listing_floor <size>: measured at 10 and 10,000 entries, in proportion to the entries elsewhere.
listing_floor() {
  if [ "$1" -le 10 ]; then echo "$listing_10"; else awk -v l="$listing_10000" -v n="$1" 'BEGIN { printf "%.1f", l * n / 10000 }'; fi
}

for size in $sizes; do
  folder=$work/shots-$size
  rm -rf "$folder"
  small=$((size > 10 ? size - 10 : 0))
  "$maker" "$folder" "$small"
  # Written after the small ones, one by one: the newest, in order.
  for i in $(seq 1 $((size < 10 ? size : 10))); do
    source=$(printf '%s/recent/Screenshot %02d.png' "$inputs" "$i")
    cp "$source" "$folder/"
    setfattr -n "$marker" -v 1 "$folder/$(basename "$source")"
  done
  printf '== menu: %s files, %s trials on cores %s\n' "$size" "$trials" "$cores" >&2

  : >"$work/cold"
  : >"$work/warm"
  for ((t = 0; t < trials; t++)); do
    launch "$folder"
    "$python" "$probe" "$size" --after-icon 0.2 >>"$work/cold" || fail "cold run failed: $(tail -n 1 "$work/cold") (see $log)"
    xdotool key Escape
    sleep 0.5
    "$python" "$probe" "$size" >>"$work/warm" || fail "warm run failed: $(tail -n 1 "$work/warm") (see $log)"
    terminate
    printf 'cold %s\nwarm %s\n' "$(tail -n 1 "$work/cold")" "$(tail -n 1 "$work/warm")" >&2
  done
  rm -rf "$folder"

  files=$(grouped "$size")
  listing=$(listing_floor "$size")
  cold_count=$(field "$work/cold" count_ms | median)
  cold_final=$(field "$work/cold" final_ms | median)
  cold_load=$(field "$work/cold" load | median)
  warm_count=$(field "$work/warm" count_ms | median)
  warm_final=$(field "$work/warm" final_ms | median)
  warm_load=$(field "$work/warm" load | median)
  floor=$(awk -v d="$decodes_ms" -v l="$listing" 'BEGIN { printf "%.0f", 1.1 * (d + l) }')
  zeros=$(($(false_zeros "$work/cold") + $(false_zeros "$work/warm")))
  if [ "$size" = 100000 ]; then
    warm_target="≤ 150 ms"; warm_verdict=$(verdict "$warm_final" 150)
  else
    warm_target="—"; warm_verdict=""
  fi
  row "cold: click → true count (median of $trials)" "$files" "$cold_count ms" "≤ 300 ms" "$(verdict "$cold_count" 300)" "$cold_load"
  row "cold: click → final menu, ten pictures (median of $trials)" "$files" "$cold_final ms" "≤ $floor ms (1.1 × floors)" "$(verdict "$cold_final" "$floor")" "$cold_load"
  row "warm: click → true count (median of $trials)" "$files" "$warm_count ms" "≤ 300 ms" "$(verdict "$warm_count" 300)" "$warm_load"
  row "warm: click → final menu (median of $trials)" "$files" "$warm_final ms" "$warm_target" "$warm_verdict" "$warm_load"
  row "folder lines reading 0 screenshots, all runs" "$files" "$zeros" "0" "$([ "$zeros" = 0 ] && echo met || echo '**missed**')" "—"
  case $size in
    10 | 10000) listing_how="pelago-bench floor-listing/$size" ;;
    *) listing_how="floor-listing/10000 × $size / 10,000" ;;
  esac
  row "floor: one listing, statx + getxattr, one thread ($listing_how)" "$files" "$listing ms" "—" "" "$floors_load"
done

{
  echo "## Click → menu through the real program (\`bench/menu.sh\`)"
  echo
  echo "Xvfb + openbox + trayer, Pelago pinned with \`taskset -c $cores\`, a fresh home (no thumbnail cache) for"
  echo "each run, the folder's ten newest 2880 × 1800 PNG screenshots and the rest small marked PNGs. The icon"
  echo "is clicked 0.2 s after it appears (cold), then again once the menu was closed (warm). What the menu"
  echo "shows is read over AT-SPI (its items' names) and from the screen's pixels (a picture in every square),"
  echo "not from the program's output; the times include about 10 ms for xdotool to start and press."
  echo "Floor of ten decodes (pelago-bench floor-ten-decodes/2880x1800, same cores, median): $decodes_ms ms"
  echo "(load $floors_load). \"load\" is the machine's 1-minute load average, its median over the runs of a row."
  echo
  size_table
} >"$figures"
cat "$figures"
