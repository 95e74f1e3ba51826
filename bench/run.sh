#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Pelago and its benchmarks in release mode (build-bench/), generates the inputs, runs every
# figure in one run and writes bench/RESULTS.md: medians, ratios measured side by side, the machine.
#
#   bench/run.sh                 # everything (about a quarter of an hour)
#   BENCH_TRIALS=5 bench/run.sh   # fewer repetitions of the whole-process figures
#   BENCH_CORES=4,5 bench/run.sh # the two cores of the pinned figures (default 0,1)
#
# The machine may be shared and noisy: every ratio compares medians of runs interleaved in one pass
# (Google Benchmark's random interleaving in process; alternating runs for whole processes).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
source scripts/packages.sh
PELAGO_BENCH_PACKAGES=1 pelago_install_packages

trials=${BENCH_TRIALS:-20}
build=$root/build-bench
work=$build/bench-work
results=$root/bench/RESULTS.md
marker=user.com.apple.metadata:kMDItemIsScreenCapture

step() { printf '== %s\n' "$*" >&2; }
fail() { printf 'bench/run.sh: %s\n' "$*" >&2; exit 1; }

# --- build -------------------------------------------------------------------------------------
step "building (Release) in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELAGO_BUILD_BENCH=ON -DPELAGO_BUILD_TESTS=OFF \
  -DPELAGO_CORE_ONLY=OFF >/dev/null
cmake --build "$build" --target pelago pelago-bench pelago-bench-inputs pelago-bench-thumbnails
pelago=$build/Pelago/Pelago/pelago
tools=$build/bench

# --- inputs ------------------------------------------------------------------------------------
inputs=$work/inputs
if [ ! -f "$inputs/complete" ]; then
  step "generating inputs in $inputs"
  rm -rf "$inputs"
  mkdir -p "$inputs/recent"
  "$tools/pelago-bench-inputs" 2880 1800 1 "$inputs"/shot-2880x1800.{png,jpg,heic}
  "$tools/pelago-bench-inputs" 5120 2880 2 "$inputs"/shot-5120x2880.{png,jpg,heic}
  mkdir -p "$inputs/recent-5120"
  for i in 01 02 03 04 05 06 07 08 09 10; do
    "$tools/pelago-bench-inputs" 2880 1800 "1$i" "$inputs/recent/Screenshot $i.png"
    "$tools/pelago-bench-inputs" 5120 2880 "2$i" "$inputs/recent-5120/Screenshot $i.png"
    setfattr -n "$marker" -v 1 "$inputs/recent/Screenshot $i.png" "$inputs/recent-5120/Screenshot $i.png"
  done
  touch "$inputs/complete"
fi

# --- helpers -----------------------------------------------------------------------------------
now_us() { local t=${EPOCHREALTIME/[.,]/}; printf '%s' "$t"; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# ms <microseconds>: milliseconds with one decimal.
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v value="$1" -v limit="$2" 'BEGIN { print (value <= limit) ? "met" : "**not met**" }'; }

# time_us <command...>: the wall time of one run in microseconds; the run must succeed.
time_us() {
  local start end
  start=$(now_us)
  "$@" >/dev/null 2>&1 || fail "failed: $*"
  end=$(now_us)
  echo $((end - start))
}

# --- in-process figures (Google Benchmark) -----------------------------------------------------
step "in-process benchmarks (copy, measurement, re-measurement)"
# The menu's figures carry a CPU-time counter the others lack, and a CSV report needs the same
# counters in every row: they run on their own, on all cores and pinned to two.
menu_figures='^(menu-|floor-ten-decodes)'
csv=$work/benchmarks.csv
PELAGO_BENCH_INPUTS=$inputs QT_QPA_PLATFORM=offscreen "$tools/pelago-bench" --benchmark_filter="-$menu_figures" \
  --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
  --benchmark_out="$csv" --benchmark_out_format=csv >"$work/benchmarks.log" 2>&1 || fail "pelago-bench failed (see $work/benchmarks.log)"
# run_menu_figures <csv> [command prefix...]: the menu's cold and warm figures and their floor.
run_menu_figures() {
  local out=$1
  shift
  PELAGO_BENCH_INPUTS=$inputs QT_QPA_PLATFORM=offscreen "$@" "$tools/pelago-bench" --benchmark_filter="$menu_figures" \
    --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
    --benchmark_out="$out" --benchmark_out_format=csv >"${out%.csv}.log" 2>&1 || fail "pelago-bench failed (see ${out%.csv}.log)"
}
menu_csv=$work/benchmarks-menu.csv
step "menu figures on all cores"
run_menu_figures "$menu_csv"
# Again with the process pinned to two cores, as on a small laptop (the same two cores as the pinned
# latency runs: BENCH_CORES, default 0,1).
pinned_cores=${BENCH_CORES:-0,1}
export BENCH_CORES=$pinned_cores
pinned_csv=$work/benchmarks-2-cores.csv
step "menu figures on cores $pinned_cores"
run_menu_figures "$pinned_csv" taskset -c "$pinned_cores"
# bench_ms <name> [aggregate] [csv]: the median (or another aggregate) wall time of one benchmark, in ms.
bench_ms() {
  awk -F, -v name="\"$1/${2:-median}\"" '{ key = $1; sub(/\/(real|manual)_time_/, "/", key) }
    key == name { t = $3; unit = $5; gsub(/"/, "", unit)
    if (unit == "ns") t /= 1e6; else if (unit == "us") t /= 1e3; else if (unit == "s") t *= 1e3
    printf "%.2f", t; found = 1 } END { exit !found }' "${3:-$csv}" || fail "no result for $1"
}
# bench_counter <name> <counter> [csv]: the median of one benchmark's counter.
bench_counter() {
  awk -F, -v name="\"$1/median\"" -v counter="\"$2\"" '$1 == "name" { for (i = 1; i <= NF; ++i) if ($i == counter) column = i }
    { key = $1; sub(/\/(real|manual)_time_/, "/", key) }
    key == name && column { printf "%.2f", $column; found = 1 } END { exit !found }' "${3:-$csv}" || fail "no counter $2 for $1"
}

# --- thumbnails against vipsthumbnail and ImageMagick (whole processes) ------------------------
step "thumbnails: ours, vipsthumbnail, ImageMagick ($trials alternating runs)"
recent=$inputs/recent
newest="$recent/Screenshot 10.png"
thumbs=$work/thumbnails
ours_thumbnails() { rm -rf "$thumbs/ours" && mkdir -p "$thumbs/ours" && "$tools/pelago-bench-thumbnails" "$recent" "$thumbs/ours"; }
vips_thumbnails() {
  rm -rf "$thumbs/vips" && mkdir -p "$thumbs/vips" &&
    vipsthumbnail --size 144 -o "$thumbs/vips/%s_144.png" "$recent"/*.png &&
    vipsthumbnail --size 640 -o "$thumbs/vips/%s_640.png" "$newest"
}
magick_thumbnails() {
  rm -rf "$thumbs/magick" && mkdir -p "$thumbs/magick/640" &&
    mogrify -path "$thumbs/magick" -thumbnail 144x144 "$recent"/*.png &&
    mogrify -path "$thumbs/magick/640" -thumbnail 640x640 "$newest"
}
: >"$work/ours.us"; : >"$work/vips.us"; : >"$work/magick.us"
for ((i = 0; i < trials; i++)); do
  # Rotate the order, so that no side always runs first after the other's cache effects.
  case $((i % 3)) in
    0) order="ours vips magick" ;;
    1) order="vips magick ours" ;;
    *) order="magick ours vips" ;;
  esac
  for side in $order; do time_us "${side}_thumbnails" >>"$work/$side.us"; done
done
for side in ours vips magick; do
  count=$(find "$thumbs/$side" -name '*.png' | wc -l)
  [ "$count" = 11 ] || fail "$side made $count thumbnails instead of 11"
done
thumb_ours=$(median <"$work/ours.us")
thumb_vips=$(median <"$work/vips.us")
thumb_magick=$(median <"$work/magick.us")

# --- the running program under a private X server ----------------------------------------------
session=$work/session
rm -rf "$session"
mkdir -p "$session/home/.config" "$session/run" "$session/Screenshots"
chmod 700 "$session/run"
watched=$session/Screenshots
printf '[General]\nlocation=%s\n' "$watched" >"$session/home/.config/com.apple.screencapture.conf"
log=$session/pelago.log
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

step "starting Xvfb, a tray and pelago"
# Xvfb picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$session/display" >/dev/null 2>&1 &
pids+=($!)
for ((i = 0; i < 100; i++)); do [ -s "$session/display" ] && break; sleep 0.1; done
[ -s "$session/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$session/display")
trayer --edge top --align right --widthtype pixel --width 200 --height 32 >/dev/null 2>&1 &
pids+=($!)
sleep 1
# Each line of pelago's standard output, stamped with the time it arrived.
env -i PATH="$PATH" HOME="$session/home" XDG_CONFIG_HOME="$session/home/.config" XDG_RUNTIME_DIR="$session/run" \
  DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "$pelago" \
  > >(while IFS= read -r line; do printf '%s %s\n' "$(now_us)" "$line"; done >"$log") 2>"$session/stderr.log" &
pelago_pid=$!
pids+=("$pelago_pid")

# wait_for_log <text> [seconds]: waits until a line of the log contains the text.
wait_for_log() {
  local deadline=$((SECONDS + ${2:-20}))
  until grep -qF -- "$1" "$log" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "pelago did not log \"$1\" (see $log)"
    kill -0 "$pelago_pid" 2>/dev/null || fail "pelago ended (see $log, $session/stderr.log)"
    sleep 0.01
  done
}
log_time() { grep -F -- "$1" "$log" | tail -1 | cut -d' ' -f1; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$pelago_pid/status"; }
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$pelago_pid/status"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pelago_pid/stat"; }
clipboard() { xclip -o -selection clipboard -t "$1" 2>/dev/null; }

# capture <source> <name>: creates a marked screenshot in the watched folder (written under a hidden
# name, marked, renamed) and waits until another process reads its PNG from the clipboard. Prints
# the microseconds from the rename to the end of that read, and the time of the rename.
capture() {
  local source=$1 name=$2 hidden="$watched/.incoming-$2" uri start end
  cp "$source" "$hidden"
  setfattr -n "$marker" -v 1 "$hidden"
  uri="file://$watched/$name"
  start=$(now_us)
  mv "$hidden" "$watched/$name"
  until [ "$(clipboard text/uri-list | tr -d '\r')" = "$uri" ]; do
    kill -0 "$pelago_pid" 2>/dev/null || fail "pelago ended during a capture"
  done
  clipboard image/png >"$session/clipboard.png"
  end=$(now_us)
  cmp -s "$session/clipboard.png" "$source" || fail "the clipboard's PNG is not $name"
  echo "$((end - start)) $start"
}

wait_for_log "Waiting for screenshots..."
sleep 5  # the first measurement, the first check of the monitor

step "idle: 60 s of CPU time"
idle_rss=$(rss_kb)
ticks_before=$(cpu_ticks)
sleep 60
idle_cpu=$(awk -v t=$(($(cpu_ticks) - ticks_before)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }')

# Copies 1 to 100 are 2880 x 1800 PNGs (the first $trials of them timed) but for copy 99, the
# 5120 x 2880 PNG whose peak is taken. RSS is read once the copy's measurement and Bin thumbnail have
# settled, after copies of one size (the clipboard's item, kept by this process, is part of it).
settled_rss() { sleep 3; rss_kb; }
step "capture latency: $trials trials"
: >"$work/latency.us"; : >"$work/pipeline.us"; : >"$work/transfer.us"
for ((i = 1; i <= trials; i++)); do
  read -r latency renamed < <(capture "$inputs/shot-2880x1800.png" "Screenshot-$i.png")
  copied=$(log_time "Copied: Screenshot-$i.png")
  echo "$latency" >>"$work/latency.us"
  echo $((copied - renamed)) >>"$work/pipeline.us"
  echo $((renamed + latency - copied)) >>"$work/transfer.us"
  if [ "$i" = 1 ]; then rss_after_1=$(settled_rss); fi
  sleep 1  # the measurement and the Bin's thumbnail of this capture finish before the next
done
latency=$(median <"$work/latency.us")
pipeline=$(median <"$work/pipeline.us")
transfer=$(median <"$work/transfer.us")

step "memory: 100 copies, the 99th of a 5120 x 2880 PNG"
for ((i = trials + 1; i < 99; i++)); do
  capture "$inputs/shot-2880x1800.png" "Screenshot-$i.png" >/dev/null
done
echo 5 >"/proc/$pelago_pid/clear_refs"  # resets the peak resident set size
capture "$inputs/shot-5120x2880.png" "Screenshot-99.png" >/dev/null
sleep 3
copy_peak=$(peak_kb)
capture "$inputs/shot-2880x1800.png" "Screenshot-100.png" >/dev/null
rss_after_100=$(settled_rss)
cleanup
trap - EXIT

# --- capture latency against the peer, on 2 cores and on all (bench/latency.sh) ------------------
latency_figures=$root/bench/latency-figures.txt
"$root/bench/latency.sh" "$pelago" "$tools/pelago-bench" "$inputs" "$work" "$trials" "$latency_figures"

# --- RESULTS.md ----------------------------------------------------------------------------------
step "writing $results"
copy_png=$(bench_ms copy/2880x1800.png)
floor_png=$(bench_ms floor-decode-tiff/2880x1800.png)
overhead_ms=$(awk -v l="$latency" 'BEGIN { printf "%.1f", l / 1000 - 300 }')
latency_limit=$(awk -v f="$floor_png" 'BEGIN { printf "%.1f", 1.1 * f }')
image_work=$(bench_ms image-step/10)
image_spread=$(bench_ms image-step/10 stddev)
{
  echo "# Benchmark results"
  echo
  echo "Written by \`bench/run.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'). Medians; every ratio compares figures measured"
  echo "side by side in this one run (in-process: Google Benchmark, 15 randomly interleaved repetitions;"
  echo "whole processes: $trials alternating runs)."
  echo
  echo "## Machine"
  echo
  echo "- CPU: $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), $(nproc) logical cores"
  echo "- memory: $(awk '/^MemTotal:/ { printf "%.1f GB", $2 / 1048576 }' /proc/meminfo)"
  echo "- system: $(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r)"
  echo "- load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- build: $(c++ --version | head -1), Release; Qt $(pkg-config --modversion Qt6Core 2>/dev/null || echo 6), libheif $(pkg-config --modversion libheif)"
  echo "- peers: $(vipsthumbnail --vips-version), $(mogrify -version | head -1 | cut -d' ' -f2-3), xclip $(dpkg-query -W -f='${Version}' xclip)"
  echo
  echo "Inputs: screenshot-like pictures (flat panels, text, a photographic region with grain) drawn by"
  echo "\`pelago-bench-inputs\`: 2880 × 1800 PNG $(du -k "$inputs/shot-2880x1800.png" | cut -f1) KB, JPEG $(du -k "$inputs/shot-2880x1800.jpg" | cut -f1) KB, HEIC $(du -k "$inputs/shot-2880x1800.heic" | cut -f1) KB;"
  echo "5120 × 2880 PNG $(du -k "$inputs/shot-5120x2880.png" | cut -f1) KB, JPEG $(du -k "$inputs/shot-5120x2880.jpg" | cut -f1) KB, HEIC $(du -k "$inputs/shot-5120x2880.heic" | cut -f1) KB."
  echo
  echo "## Figures"
  echo
  echo "| figure | measured | against | ratio | target | |"
  echo "|---|---|---|---|---|---|"
  echo "| capture latency, 2880 × 1800 PNG | $(ms "$latency") ms | 300 ms fixed + 1.1 × decode and TIFF encode ($latency_limit ms) | overhead $overhead_ms ms | overhead ≤ $latency_limit ms | $(verdict "$overhead_ms" "$latency_limit") |"
  for size in 2880x1800 5120x2880; do
    for format in png jpg heic; do
      copy=$(bench_ms "copy/$size.$format")
      floor=$(bench_ms "floor-decode-tiff/$size.$format")
      if [ "$format" = png ]; then target="≤ 1.20"; judged=$(verdict "$(ratio "$copy" "$floor")" 1.20); else target="—"; judged=""; fi
      echo "| copy cost, $size $format | $copy ms | decode + TIFF encode $floor ms | $(ratio "$copy" "$floor") | $target | $judged |"
    done
  done
  echo "| thumbnails (preview + 10), whole process | $(ms "$thumb_ours") ms | vipsthumbnail $(ms "$thumb_vips") ms | $(ratio "$thumb_ours" "$thumb_vips") | < 1 | $(verdict "$(ratio "$thumb_ours" "$thumb_vips")" 0.999) |"
  echo "| | | ImageMagick $(ms "$thumb_magick") ms | $(ratio "$thumb_ours" "$thumb_magick") | < 1 | $(verdict "$(ratio "$thumb_ours" "$thumb_magick")" 0.999) |"
  for entries in 10 1000 10000; do
    measured=$(bench_ms "measure/$entries")
    floor=$(bench_ms "floor-listing/$entries")
    bound=$(awk -v f="$floor" -v t="$image_work" 'BEGIN { printf "%.2f", 2 * f + t }')
    echo "| measurement, $entries files (10 images) | $measured ms | listing floor $floor ms, image work of the 10 $image_work ms (standard deviation $image_spread ms) | $(ratio "$measured" "$bound") of the bound | ≤ 2 × floor + image work = $bound ms | $(verdict "$measured" "$bound") |"
  done
  all_cores=$(nproc)
  for cores in 2 all; do
    if [ "$cores" = 2 ]; then from=$pinned_csv; label="2 cores"; else from=$menu_csv; label="all $all_cores cores"; fi
    cold=$(bench_ms menu-cold/2880x1800 median "$from")
    floor=$(bench_ms floor-ten-decodes/2880x1800 median "$from")
    echo "| menu, first measurement after start, ten 2880 × 1800 PNGs, $label | $cold ms | ten decodes over the allowed cores $floor ms | $(ratio "$cold" "$floor") | ≤ 1.15 | $(verdict "$(ratio "$cold" "$floor")" 1.15) |"
    cold_cpu=$(bench_counter menu-cold/2880x1800 cpu_ms "$from")
    floor_cpu=$(bench_counter floor-ten-decodes/2880x1800 cpu_ms "$from")
    echo "| the same in CPU time of the process | $cold_cpu ms | the ten decodes $floor_cpu ms | $(ratio "$cold_cpu" "$floor_cpu") | — | |"
    echo "| the same until its thumbnail entries are written | $(bench_ms menu-cold-with-writes/2880x1800 median "$from") ms | | $(ratio "$(bench_ms menu-cold-with-writes/2880x1800 median "$from")" "$floor") | — | |"
    cold=$(bench_ms menu-cold/5120x2880 median "$from")
    floor=$(bench_ms floor-ten-decodes/5120x2880 median "$from")
    echo "| menu, first measurement after start, ten 5120 × 2880 PNGs, $label | $cold ms | ten decodes over the allowed cores $floor ms | $(ratio "$cold" "$floor") | ≤ 1.15 | $(verdict "$(ratio "$cold" "$floor")" 1.15) |"
    warm=$(bench_ms menu-warm/5120x2880 median "$from")
    echo "| menu, first measurement after a restart (thumbnail cache warm), ten 5120 × 2880 PNGs, $label | $warm ms | | | ≤ 150 ms | $(verdict "$warm" 150) |"
  done
  remeasured=$(bench_ms remeasure/1000)
  floor=$(bench_ms floor-decode-twice-listing/1000)
  echo "| re-measurement, 1 new in 1000 | $remeasured ms | the new file decoded twice + listing $floor ms | $(ratio "$remeasured" "$floor") | ≤ 1.30 | $(verdict "$(ratio "$remeasured" "$floor")" 1.30) |"
  echo "| idle CPU over 60 s | $idle_cpu s | | | ≤ 0.2 s | $(verdict "$idle_cpu" 0.2) |"
  idle_mb=$(awk -v k="$idle_rss" 'BEGIN { printf "%.1f", k / 1024 }')
  peak_mb=$(awk -v k="$copy_peak" 'BEGIN { printf "%.1f", k / 1024 }')
  growth_mb=$(awk -v a="$rss_after_100" -v b="$rss_after_1" 'BEGIN { printf "%.1f", (a - b) / 1024 }')
  echo "| memory, idle RSS | $idle_mb MB | | | ≤ 80 MB | $(verdict "$idle_mb" 80) |"
  echo "| memory, peak RSS copying 5120 × 2880 PNG | $peak_mb MB | idle $idle_mb MB | +$(awk -v p="$peak_mb" -v i="$idle_mb" 'BEGIN { printf "%.1f", p - i }') MB | ≤ idle + 200 MB | $(verdict "$peak_mb" "$(awk -v i="$idle_mb" 'BEGIN { print i + 200 }')") |"
  echo "| memory, RSS after 100 copies | $(awk -v k="$rss_after_100" 'BEGIN { printf "%.1f", k / 1024 }') MB | after the first $(awk -v k="$rss_after_1" 'BEGIN { printf "%.1f", k / 1024 }') MB | growth $growth_mb MB | ≤ 10 MB | $(verdict "$growth_mb" 10) |"
  echo
  echo "## Capture latency, broken down (medians of $trials trials)"
  echo
  echo "| part | time |"
  echo "|---|---|"
  echo "| rename → \"Copied:\" line (0.15 s debounce, 0.15 s stability wait, read, decode, TIFF, clipboard) | $(ms "$pipeline") ms |"
  echo "| \"Copied:\" line → xclip has read the PNG (polling, X selection transfer) | $(ms "$transfer") ms |"
  echo "| in process: copyToPasteboard of the file | $copy_png ms |"
  echo "| in process: decode + TIFF encode of the file (the floor) | $floor_png ms |"
  echo
  echo "## Measurement, broken down"
  echo
  echo "| files | measurement | its folder part (listing, filters, order, dimensions of the ten) | listing floor | folder part / floor |"
  echo "|---|---|---|---|---|"
  for entries in 10 1000 10000; do
    part=$(bench_ms "part-folder-snapshot/$entries")
    floor=$(bench_ms "floor-listing/$entries")
    echo "| $entries | $(bench_ms "measure/$entries") ms | $part ms | $floor ms | $(ratio "$part" "$floor") |"
  done
  echo
  echo "## Copy cost beyond its floor"
  echo
  echo "| file | copy − floor | TIFF checked to read back |"
  echo "|---|---|---|"
  for size in 2880x1800 5120x2880; do
    for format in png jpg heic; do
      echo "| $size $format | $(awk -v c="$(bench_ms "copy/$size.$format")" -v f="$(bench_ms "floor-decode-tiff/$size.$format")" 'BEGIN { printf "%.2f", c - f }') ms | $(bench_ms "part-tiff-check/$size.$format") ms |"
    done
  done
  echo
  cat "$latency_figures"
  if [ -f "$root/bench/NOTES.md" ]; then
    echo
    cat "$root/bench/NOTES.md"
  fi
} >"$results"
cat "$results"
