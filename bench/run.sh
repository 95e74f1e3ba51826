#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Pelago and its benchmarks in release mode (build-bench/), generates the inputs, runs every
# figure in one run and writes bench/RESULTS.md: medians, ratios measured side by side, each figure
# beside its target (met or missed) and the machine's 1-minute load average when it was taken.
#
#   bench/run.sh                          # everything, on cores 0,1 (about 25 minutes)
#   BENCH_CORES=12,13 BENCH_HARNESS_CORES=14 bench/run.sh
#       # the program and every figure on cores 12 and 13, the harness (this script, Xvfb, trayer,
#       # xclip, the makers of files) on core 14; on a shared machine pick cores others leave alone
#   BENCH_TRIALS=5 bench/run.sh           # fewer repetitions of the whole-process figures (10)
#   BENCH_FOLDER_TRIALS=3 BENCH_MENU_TRIALS=3 bench/run.sh
#                                         # of the large-folder and the tray-click figures (5 each)
#   BENCH_ALL_CORES=1 bench/run.sh        # the menu and latency figures on every core as well
#
# The machine may be shared and noisy: every ratio compares medians of runs interleaved in one pass
# (Google Benchmark's random interleaving in process; alternating runs for whole processes).
# Parts: the in-process figures (pelago-bench), the thumbnail processes beside vipsthumbnail and
# ImageMagick, the running program under Xvfb with a tray (idle, captures, memory),
# bench/latency.sh (captures beside a scripted peer), bench/folder.sh (large and busy folders,
# SIGTERM during the first listing) and bench/menu.sh where it exists (clicks on the tray icon).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
source scripts/packages.sh
source bench/lib.sh
PELAGO_BENCH_PACKAGES=1 pelago_install_packages

trials=${BENCH_TRIALS:-10}
pinned_cores=${BENCH_CORES:-0,1}
export BENCH_CORES=$pinned_cores
pin=(taskset -c "$pinned_cores")
build=$root/build-bench
work=$build/bench-work
results=$root/bench/RESULTS.md
marker=user.com.apple.metadata:kMDItemIsScreenCapture

# --- build -------------------------------------------------------------------------------------
step "building (Release) in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELAGO_BUILD_BENCH=ON -DPELAGO_BUILD_TESTS=OFF \
  -DPELAGO_CORE_ONLY=OFF >/dev/null
cmake --build "$build" --target pelago pelago-bench pelago-bench-inputs pelago-bench-thumbnails pelago-bench-folder
pelago=$build/Pelago/Pelago/pelago
tools=$build/bench
mkdir -p "$work"
# From here on the harness keeps to its cores, and what is measured runs on the pinned two.
if [ -n "${BENCH_HARNESS_CORES:-}" ]; then taskset -cp "$BENCH_HARNESS_CORES" $$ >/dev/null; fi
run_started=$(date -u '+%Y-%m-%d %H:%M UTC')

# --- inputs ------------------------------------------------------------------------------------
inputs=$work/inputs
if [ ! -f "$inputs/complete" ]; then
  step "generating inputs in $inputs"
  rm -rf "$inputs"
  mkdir -p "$inputs/recent"
  "${pin[@]}" "$tools/pelago-bench-inputs" 2880 1800 1 "$inputs"/shot-2880x1800.{png,jpg,heic}
  "${pin[@]}" "$tools/pelago-bench-inputs" 5120 2880 2 "$inputs"/shot-5120x2880.{png,jpg,heic}
  mkdir -p "$inputs/recent-5120"
  for i in 01 02 03 04 05 06 07 08 09 10; do
    "${pin[@]}" "$tools/pelago-bench-inputs" 2880 1800 "1$i" "$inputs/recent/Screenshot $i.png"
    "${pin[@]}" "$tools/pelago-bench-inputs" 5120 2880 "2$i" "$inputs/recent-5120/Screenshot $i.png"
    setfattr -n "$marker" -v 1 "$inputs/recent/Screenshot $i.png" "$inputs/recent-5120/Screenshot $i.png"
  done
  touch "$inputs/complete"
fi

# --- helpers -----------------------------------------------------------------------------------
# time_us <command...>: the wall time of one run in microseconds; the run must succeed.
time_us() {
  local start end
  start=$(now_us)
  "$@" >/dev/null 2>&1 || fail "failed: $*"
  end=$(now_us)
  echo $((end - start))
}
# load_span <before>: "<before>–<now>", the load averages at the start and the end of a part.
load_span() { echo "$1–$(load1)"; }

# --- in-process figures (Google Benchmark) -----------------------------------------------------
step "in-process benchmarks on cores $pinned_cores (copy, measurement, re-measurement)"
# The menu's figures carry a CPU-time counter the others lack, and a CSV report needs the same
# counters in every row: they run on their own.
menu_figures='^(menu-|floor-ten-decodes)'
csv=$work/benchmarks.csv
load_before=$(load1)
PELAGO_BENCH_INPUTS=$inputs QT_QPA_PLATFORM=offscreen "${pin[@]}" "$tools/pelago-bench" --benchmark_filter="-$menu_figures" \
  --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
  --benchmark_out="$csv" --benchmark_out_format=csv >"$work/benchmarks.log" 2>&1 || fail "pelago-bench failed (see $work/benchmarks.log)"
load_kernels=$(load_span "$load_before")
# run_menu_figures <csv> [command prefix...]: the menu's cold and warm figures and their floor.
run_menu_figures() {
  local out=$1
  shift
  PELAGO_BENCH_INPUTS=$inputs QT_QPA_PLATFORM=offscreen "$@" "$tools/pelago-bench" --benchmark_filter="$menu_figures" \
    --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
    --benchmark_out="$out" --benchmark_out_format=csv >"${out%.csv}.log" 2>&1 || fail "pelago-bench failed (see ${out%.csv}.log)"
}
# Pinned to two cores, as on a small laptop, and with BENCH_ALL_CORES=1 on every core as well.
pinned_csv=$work/benchmarks-2-cores.csv
step "menu figures on cores $pinned_cores"
load_before=$(load1)
run_menu_figures "$pinned_csv" "${pin[@]}"
load_menu_pinned=$(load_span "$load_before")
menu_csv=$work/benchmarks-menu.csv
if [ "${BENCH_ALL_CORES:-0}" = 1 ]; then
  step "menu figures on all cores"
  load_before=$(load1)
  run_menu_figures "$menu_csv"
  load_menu_all=$(load_span "$load_before")
fi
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
step "thumbnails: ours, vipsthumbnail, ImageMagick ($trials alternating runs on cores $pinned_cores)"
recent=$inputs/recent
newest="$recent/Screenshot 10.png"
thumbs=$work/thumbnails
ours_thumbnails() { rm -rf "$thumbs/ours" && mkdir -p "$thumbs/ours" && "${pin[@]}" "$tools/pelago-bench-thumbnails" "$recent" "$thumbs/ours"; }
vips_thumbnails() {
  rm -rf "$thumbs/vips" && mkdir -p "$thumbs/vips" &&
    "${pin[@]}" vipsthumbnail --size 144 -o "$thumbs/vips/%s_144.png" "$recent"/*.png &&
    "${pin[@]}" vipsthumbnail --size 640 -o "$thumbs/vips/%s_640.png" "$newest"
}
magick_thumbnails() {
  rm -rf "$thumbs/magick" && mkdir -p "$thumbs/magick/640" &&
    "${pin[@]}" mogrify -path "$thumbs/magick" -thumbnail 144x144 "$recent"/*.png &&
    "${pin[@]}" mogrify -path "$thumbs/magick/640" -thumbnail 640x640 "$newest"
}
load_before=$(load1)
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
load_thumbnails=$(load_span "$load_before")

# --- the running program under a private X server ----------------------------------------------
session=$work/session
rm -rf "$session"
mkdir -p "$session/home/.config" "$session/run" "$session/Screenshots"
chmod 700 "$session/run"
watched=$session/Screenshots
printf '[General]\nlocation=%s\n' "$watched" >"$session/home/.config/com.apple.screencapture.conf"
log=$session/pelago.log
trap stop_spawned EXIT

step "starting Xvfb, a tray and pelago (on cores $pinned_cores)"
start_display "$session"
spawn trayer --edge top --align right --widthtype pixel --width 200 --height 32 >/dev/null 2>&1
sleep 1
# Each line of pelago's standard output, stamped with the time it arrived.
spawn env -i PATH="$PATH" HOME="$session/home" XDG_CONFIG_HOME="$session/home/.config" XDG_RUNTIME_DIR="$session/run" \
  DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "${pin[@]}" "$pelago" \
  > >(while IFS= read -r line; do printf '%s %s\n' "$(now_us)" "$line"; done >"$log") 2>"$session/stderr.log"
pelago_pid=$spawned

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

# capture <source> <name>: one capture (capture_trial); checks that the clipboard holds the file's
# URI and, for a PNG, the file's own bytes. Prints what capture_trial prints.
capture() {
  local source=$1 name=$2
  kill -0 "$pelago_pid" 2>/dev/null || fail "pelago ended before $name"
  capture_trial "$watched" "$source" "$name"
  [ "$(clipboard text/uri-list | tr -d '\r')" = "file://$watched/$name" ] || fail "the clipboard's URI is not that of $name"
  cmp -s "$session/clipboard.png" "$source" || fail "the clipboard's PNG is not $name"
}

wait_for_log "Waiting for screenshots..."
sleep 5  # the first measurement, the first check of the monitor

step "idle: 60 s of CPU time"
idle_rss=$(rss_kb)
load_idle_rss=$(load1)
ticks_before=$(cpu_ticks)
sleep 60
idle_cpu=$(awk -v t=$(($(cpu_ticks) - ticks_before)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }')
load_idle=$(load1)

# Copies 1 to 100 are 2880 x 1800 PNGs (the first $trials of them timed) but for copy 99, the
# 5120 x 2880 PNG whose peak is taken. RSS is read once the copy's measurement and Bin thumbnail have
# settled, after copies of one size (the clipboard's item, kept by this process, is part of it).
settled_rss() { sleep 3; rss_kb; }
step "capture latency: $trials trials"
load_before=$(load1)
: >"$work/latency.us"; : >"$work/pipeline.us"; : >"$work/transfer.us"
for ((i = 1; i <= trials; i++)); do
  capture "$inputs/shot-2880x1800.png" "Screenshot-$i.png" >"$work/capture"
  read -r latency renamed <"$work/capture"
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
load_capture=$(load_span "$load_before")

step "memory: 100 copies, the 99th of a 5120 x 2880 PNG"
load_before=$(load1)
for ((i = trials + 1; i < 99; i++)); do
  capture "$inputs/shot-2880x1800.png" "Screenshot-$i.png" >/dev/null
done
echo 5 >"/proc/$pelago_pid/clear_refs"  # resets the peak resident set size
capture "$inputs/shot-5120x2880.png" "Screenshot-99.png" >/dev/null
sleep 3
copy_peak=$(peak_kb)
load_peak=$(load1)
capture "$inputs/shot-2880x1800.png" "Screenshot-100.png" >/dev/null
rss_after_100=$(settled_rss)
load_memory=$(load_span "$load_before")
stop_spawned
trap - EXIT

# --- capture latency against the peer (bench/latency.sh) ----------------------------------------
latency_figures=$work/latency-figures.md
"$root/bench/latency.sh" "$pelago" "$tools/pelago-bench" "$inputs" "$work" "$trials" "$latency_figures"

# --- large and busy folders, SIGTERM during the first listing (bench/folder.sh) -----------------
folder_figures=$work/folder-figures.md
BENCH_TRIALS=${BENCH_FOLDER_TRIALS:-5} "$root/bench/folder.sh" "$build" "$folder_figures"

# --- captures on a slow machine (bench/capture.sh), clicks on the tray icon (bench/menu.sh) -----
capture_figures=$work/capture-figures.md
menu_figures_md=$work/menu-figures.md
rm -f "$capture_figures" "$menu_figures_md"
if [ -x "$root/bench/capture.sh" ]; then
  "$root/bench/capture.sh" "$pelago" "$tools/pelago-bench" "$inputs" "$work" "$trials" "$capture_figures"
fi
if [ -x "$root/bench/menu.sh" ]; then
  PELAGO_BENCH_INPUTS=$inputs BENCH_TRIALS=${BENCH_MENU_TRIALS:-5} "$root/bench/menu.sh" "$build" "$menu_figures_md"
fi

# --- RESULTS.md ----------------------------------------------------------------------------------
step "writing $results"
copy_png=$(bench_ms copy/2880x1800.png)
floor_png=$(bench_ms floor-decode-tiff/2880x1800.png)
latency_floor=$(awk -v f="$floor_png" 'BEGIN { printf "%.1f", (f > 300) ? f : 300 }')
latency_limit=$(awk -v w="$latency_floor" -v t="$transfer" 'BEGIN { printf "%.1f", 1.1 * w + t / 1000 }')
image_work=$(bench_ms image-step/10)
image_spread=$(bench_ms image-step/10 stddev)
listing_ten=$(bench_ms floor-listing/10)
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
{
  echo "# Benchmark results"
  echo
  echo "Written by \`bench/run.sh\` from one run (started $run_started, ended $(date -u '+%H:%M UTC')). Medians; every ratio"
  echo "compares figures measured side by side in this run (in-process: Google Benchmark, randomly"
  echo "interleaved repetitions; whole processes: $trials alternating runs). Everything measured ran pinned"
  echo "to the two cores $pinned_cores (\`taskset\`), the harness on ${BENCH_HARNESS_CORES:-any core}. \"load\" is the machine's"
  echo "1-minute load average when the figure was taken (a span: at the start and the end of its part)."
  echo
  echo "## Machine"
  echo
  echo "- CPU: $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo), $(getconf _NPROCESSORS_ONLN) logical cores"
  echo "- memory: $(awk '/^MemTotal:/ { printf "%.1f GB", $2 / 1048576 }' /proc/meminfo)"
  echo "- system: $(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r)"
  echo "- load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- build: $(c++ --version | head -1), Release; Qt $(pkg-config --modversion Qt6Core 2>/dev/null || echo 6), libheif $(pkg-config --modversion libheif); commit $(git -C "$root" rev-parse --short HEAD)"
  echo "- peers: $(vipsthumbnail --vips-version), $(mogrify -version | head -1 | cut -d' ' -f2-3), xclip $(dpkg-query -W -f='${Version}' xclip)"
  echo
  echo "Inputs: screenshot-like pictures (flat panels, text, a photographic region with grain) drawn by"
  echo "\`pelago-bench-inputs\`: 2880 × 1800 PNG $(du -k "$inputs/shot-2880x1800.png" | cut -f1) KB, JPEG $(du -k "$inputs/shot-2880x1800.jpg" | cut -f1) KB, HEIC $(du -k "$inputs/shot-2880x1800.heic" | cut -f1) KB;"
  echo "5120 × 2880 PNG $(du -k "$inputs/shot-5120x2880.png" | cut -f1) KB, JPEG $(du -k "$inputs/shot-5120x2880.jpg" | cut -f1) KB, HEIC $(du -k "$inputs/shot-5120x2880.heic" | cut -f1) KB. The measured"
  echo "folders of 1,000 and 10,000 files hold the ten recent screenshots and small marked PNG screenshots"
  echo "(\`pelago-bench-folder\`)."
  echo
  echo "## Figures"
  echo
  echo "| figure | measured | against | ratio | target | | load (1 min) |"
  echo "|---|---|---|---|---|---|---|"
  echo "| capture latency, 2880 × 1800 PNG, with a tray (rename → xclip has its URI and PNG) | $(ms "$latency") ms | max(0.30 s waits, decode + TIFF $floor_png ms) + hand-over $(ms "$transfer") ms | $(ratio "$(ms "$latency")" "$(awk -v w="$latency_floor" -v t="$transfer" 'BEGIN { print w + t / 1000 }')") | ≤ 1.1 × max(waits, decode + TIFF) + hand-over = $latency_limit ms | $(verdict "$(ms "$latency")" "$latency_limit") | $load_capture |"
  for size in 2880x1800 5120x2880; do
    for format in png jpg heic; do
      copy=$(bench_ms "copy/$size.$format")
      floor=$(bench_ms "floor-decode-tiff/$size.$format")
      if [ "$format" = png ]; then target="≤ 1.20"; judged=$(verdict "$(ratio "$copy" "$floor")" 1.20); else target="—"; judged=""; fi
      echo "| copy cost, $size $format | $copy ms | decode + TIFF encode $floor ms | $(ratio "$copy" "$floor") | $target | $judged | $load_kernels |"
    done
  done
  echo "| thumbnails (preview + 10), whole process | $(ms "$thumb_ours") ms | vipsthumbnail $(ms "$thumb_vips") ms | $(ratio "$thumb_ours" "$thumb_vips") | < 1 | $(verdict "$(ratio "$thumb_ours" "$thumb_vips")" 0.999) | $load_thumbnails |"
  echo "| | | ImageMagick $(ms "$thumb_magick") ms | $(ratio "$thumb_ours" "$thumb_magick") | < 1 | $(verdict "$(ratio "$thumb_ours" "$thumb_magick")" 0.999) | |"
  for entries in 10 1000 10000; do
    measured=$(bench_ms "measure/$entries")
    floor=$(bench_ms "floor-listing/$entries")
    bound=$(awk -v f="$floor" -v t="$image_work" 'BEGIN { printf "%.2f", 2 * f + t }')
    echo "| measurement, $entries files (10 images) | $measured ms | listing floor $floor ms, image work of the 10 $image_work ms (standard deviation $image_spread ms) | $(ratio "$measured" "$bound") of the bound | ≤ 2 × floor + image work = $bound ms | $(verdict "$measured" "$bound") | $load_kernels |"
  done
  core_sets=(2)
  [ "${BENCH_ALL_CORES:-0}" = 1 ] && core_sets+=(all)
  for cores in "${core_sets[@]}"; do
    if [ "$cores" = 2 ]; then from=$pinned_csv; label="2 cores"; load=$load_menu_pinned; else from=$menu_csv; label="all $(getconf _NPROCESSORS_ONLN) cores"; load=$load_menu_all; fi
    for size in 2880x1800 5120x2880; do
      cold=$(bench_ms "menu-cold/$size" median "$from")
      floor=$(bench_ms "floor-ten-decodes/$size" median "$from")
      bound=$(awk -v f="$floor" -v l="$listing_ten" 'BEGIN { printf "%.2f", 1.1 * (f + l) }')
      echo "| menu, first measurement after start, ten ${size/x/ × } PNGs, $label | $cold ms | ten decodes over the allowed cores $floor ms + listing $listing_ten ms | $(ratio "$cold" "$(awk -v f="$floor" -v l="$listing_ten" 'BEGIN { print f + l }')") | ≤ 1.1 × (ten decodes + listing) = $bound ms | $(verdict "$cold" "$bound") | $load |"
      if [ "$size" = 2880x1800 ]; then
        cold_cpu=$(bench_counter "menu-cold/$size" cpu_ms "$from")
        floor_cpu=$(bench_counter "floor-ten-decodes/$size" cpu_ms "$from")
        echo "| the same in CPU time of the process | $cold_cpu ms | the ten decodes $floor_cpu ms | $(ratio "$cold_cpu" "$floor_cpu") | — | | |"
        with_writes=$(bench_ms "menu-cold-with-writes/$size" median "$from")
        echo "| the same until its thumbnail entries are written | $with_writes ms | | $(ratio "$with_writes" "$floor") | — | | |"
      fi
    done
    warm=$(bench_ms menu-warm/5120x2880 median "$from")
    echo "| menu, first measurement after a restart (thumbnail cache warm), ten 5120 × 2880 PNGs, $label | $warm ms | | | ≤ 150 ms | $(verdict "$warm" 150) | $load |"
  done
  remeasured=$(bench_ms remeasure/1000)
  floor=$(bench_ms floor-decode-twice-listing/1000)
  echo "| re-measurement, 1 new in 1000 | $remeasured ms | the new file decoded twice + listing $floor ms | $(ratio "$remeasured" "$floor") | ≤ 1.30 | $(verdict "$(ratio "$remeasured" "$floor")" 1.30) | $load_kernels |"
  echo "| idle CPU over 60 s, with a tray | $idle_cpu s | | | ≤ 0.2 s | $(verdict "$idle_cpu" 0.2) | $load_idle |"
  idle_mb=$(mb "$idle_rss")
  peak_mb=$(mb "$copy_peak")
  growth_mb=$(awk -v a="$rss_after_100" -v b="$rss_after_1" 'BEGIN { printf "%.1f", (a - b) / 1024 }')
  echo "| memory, idle RSS, with a tray | $idle_mb MB | | | ≤ 80 MB | $(verdict "$idle_mb" 80) | $load_idle_rss |"
  echo "| memory, peak RSS copying 5120 × 2880 PNG | $peak_mb MB | idle $idle_mb MB | +$(awk -v p="$peak_mb" -v i="$idle_mb" 'BEGIN { printf "%.1f", p - i }') MB | ≤ idle + 200 MB | $(verdict "$peak_mb" "$(awk -v i="$idle_mb" 'BEGIN { print i + 200 }')") | $load_peak |"
  echo "| memory, RSS after 100 copies | $(mb "$rss_after_100") MB | after the first $(mb "$rss_after_1") MB | growth $growth_mb MB | ≤ 10 MB | $(verdict "$growth_mb" 10) | $load_memory |"
  echo
  cat "$folder_figures"
  echo
  cat "$latency_figures"
  for section in "$capture_figures" "$menu_figures_md"; do
    if [ -f "$section" ]; then
      echo
      cat "$section"
    fi
  done
  echo
  echo "## Capture latency with a tray, broken down (medians of $trials trials)"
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
  if [ -f "$root/bench/NOTES.md" ]; then
    echo
    cat "$root/bench/NOTES.md"
  fi
} >"$results"
cat "$results"
