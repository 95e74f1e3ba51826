#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Captures on a slow machine: the whole program pinned to two cores, screenshots whose decode and
# TIFF take about as long as the fixed 0.30 s waits (2880 x 1800) and longer (5120 x 2880), each
# figure beside its in-process floor measured on the same two cores, with the machine's load.
#
#   bench/capture.sh <pelago> <pelago-bench> <inputs> <work> <trials> <figures.md>
#
# Per format and size: rename of a marked screenshot -> the "Copied:" line (the pipeline), and ->
# another process (xclip) has read its PNG (the capture); the hand-over is the difference. In
# process: copyToPasteboard of the file (copy/...) and its floor, one decode and one TIFF encode
# (floor-decode-tiff/...), and the peak memory of both for the 5120 x 2880 HEIC (pelago-bench --peak). The
# program's peak while capturing the 5120 x 2880 HEIC is its peak resident set over the one it had
# just before. BENCH_CORES names the two cores (default 0,1). Writes a Markdown section to the last
# argument (bench/run.sh puts it into RESULTS.md).
set -euo pipefail
export LC_ALL=C
[ $# = 6 ] || { echo "usage: bench/capture.sh <pelago> <pelago-bench> <inputs> <work> <trials> <figures.md>" >&2; exit 2; }
pelago=$1 bench=$2 inputs=$3 work=$4 trials=$5 figures=$6
pinned=${BENCH_CORES:-0,1}
marker=user.com.apple.metadata:kMDItemIsScreenCapture
sizes="2880x1800 5120x2880"
formats="png jpg heic"

source "$(dirname "$0")/lib.sh"

out=$work/capture
rm -rf "$out"
mkdir -p "$out/home/.config" "$out/run" "$out/Screenshots"
chmod 700 "$out/run"
watched=$out/Screenshots
log=$out/pelago.log

pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}
trap stop_all EXIT

# --- in process, on the same two cores ------------------------------------------------------------
printf '== capture: in-process floors on cores %s\n' "$pinned" >&2
csv=$out/in-process.csv
in_process_load=$(load1)
PELAGO_BENCH_INPUTS=$inputs QT_QPA_PLATFORM=offscreen taskset -c "$pinned" "$bench" \
  --benchmark_filter='^(copy|floor-decode-tiff)/' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_out="$csv" --benchmark_out_format=csv \
  >"$out/in-process.log" 2>&1 || fail "pelago-bench failed (see $out/in-process.log)"
QT_QPA_PLATFORM=offscreen taskset -c "$pinned" "$bench" --peak "$inputs/shot-5120x2880.heic" >"$out/peaks.txt" ||
  fail "pelago-bench --peak failed"
# bench_ms <name>: the median wall time of one benchmark in ms; bench_peak <name>: a peak of peaks.txt.
bench_ms() {
  awk -F, -v name="\"$1/median\"" '{ key = $1; sub(/\/(real|manual)_time_/, "/", key) }
    key == name { t = $3; unit = $5; gsub(/"/, "", unit)
    if (unit == "ns") t /= 1e6; else if (unit == "us") t /= 1e3; else if (unit == "s") t *= 1e3
    printf "%.0f", t; found = 1 } END { exit !found }' "$csv" || fail "no result for $1"
}
bench_peak() { awk -v name="$1" '$1 == name { print $2; found = 1 } END { exit !found }' "$out/peaks.txt" || fail "no $1"; }

# --- the program under a private X server ---------------------------------------------------------
setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$out/display" >/dev/null 2>&1 &
pids+=($!)
for ((i = 0; i < 100; i++)); do [ -s "$out/display" ] && break; sleep 0.1; done
[ -s "$out/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$out/display")
printf '[General]\nlocation=%s\n' "$watched" >"$out/home/.config/com.apple.screencapture.conf"
# Each line of pelago's standard output, stamped with the time it arrived.
# The process writes its id before it becomes pelago (its own session, so stop_all ends it).
setsid bash -c 'echo $$ >"$1"; shift; exec "$@"' pelago "$out/pid" env -i PATH="$PATH" HOME="$out/home" \
  XDG_CONFIG_HOME="$out/home/.config" XDG_RUNTIME_DIR="$out/run" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb \
  taskset -c "$pinned" "$pelago" \
  > >(while IFS= read -r line; do printf '%s %s\n' "$(now_us)" "$line"; done >"$log") 2>"$out/stderr.log" &
for ((i = 0; i < 200; i++)); do
  grep -q "Waiting for screenshots" "$log" 2>/dev/null && break
  sleep 0.05
done
grep -q "Waiting for screenshots" "$log" || fail "pelago did not start (see $log)"
pelago_pid=$(cat "$out/pid")
pids+=("$pelago_pid")
sleep 2  # the first scan and measurement

# capture <source> <name>: renames a marked copy of <source> into the folder as <name>; prints the
# microseconds until the "Copied:" line and until xclip has read a whole PNG of it.
capture() {
  local source=$1 name=$2 hidden="$watched/.incoming-$2" read="$out/clipboard.png" start copied end i
  printf 'marker' | xclip -selection clipboard -t text/plain -i
  cp "$source" "$hidden"
  setfattr -n "$marker" -v 1 "$hidden"
  start=$(now_us)
  mv "$hidden" "$watched/$name"
  until xclip -o -selection clipboard -t image/png >"$read" 2>/dev/null &&
    [ "$(head -c 4 "$read" | od -An -tx1 | tr -d ' ')" = 89504e47 ]; do
    [ $(($(now_us) - start)) -lt 30000000 ] || fail "no PNG on the clipboard 30 s after $name"
  done
  end=$(now_us)
  for ((i = 0; i < 100; i++)); do grep -qF "Copied: $name" "$log" && break; sleep 0.02; done
  copied=$(grep -F "Copied: $name" "$log" | tail -1 | cut -d' ' -f1)
  [ -n "$copied" ] || fail "no \"Copied:\" line for $name"
  echo "$((copied - start)) $((end - start))"
}

declare -A pipeline capture_ms handover loads
for size in $sizes; do
  for format in $formats; do
    printf '== capture: %s %s, %s trials on cores %s\n' "$size" "$format" "$trials" "$pinned" >&2
    : >"$out/$size-$format.pipeline"; : >"$out/$size-$format.capture"; : >"$out/$size-$format.handover"
    for ((t = 1; t <= trials; t++)); do
      read -r copied read_at < <(capture "$inputs/shot-$size.$format" "Shot-$size-$t.$format")
      echo "$copied" >>"$out/$size-$format.pipeline"
      echo "$read_at" >>"$out/$size-$format.capture"
      echo $((read_at - copied)) >>"$out/$size-$format.handover"
      sleep 2  # the menu's measurement and the Bin's thumbnail of this capture settle before the next
    done
    pipeline[$size-$format]=$(ms "$(median <"$out/$size-$format.pipeline")" 0)
    capture_ms[$size-$format]=$(ms "$(median <"$out/$size-$format.capture")" 0)
    handover[$size-$format]=$(ms "$(median <"$out/$size-$format.handover")" 0)
    loads[$size-$format]=$(load1)
  done
done

printf '== capture: peak of a 5120 x 2880 HEIC capture\n' >&2
peaks=()
for ((t = 1; t <= 3; t++)); do
  before=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pelago_pid/status")
  echo 5 >"/proc/$pelago_pid/clear_refs"  # the peak resident set starts again from here
  capture "$inputs/shot-5120x2880.heic" "Peak-$t.heic" >/dev/null
  sleep 4  # the menu's and the Bin's decodes of it too
  peaks+=($(( ($(awk '/^VmHWM:/ { print $2 }' "/proc/$pelago_pid/status") - before) / 1024 )))
done
peak_live=$(printf '%s\n' "${peaks[@]}" | median)
peak_load=$(load1)
stop_all
trap - EXIT

# --- the section ------------------------------------------------------------------------------------
{
  echo "## Captures on two cores (bench/capture.sh, medians of $trials)"
  echo
  echo "The whole program pinned with \`taskset -c $pinned\` under its own Xvfb; the in-process figures on the"
  echo "same cores (load $in_process_load while they ran). Pipeline: rename of a marked screenshot → \"Copied:\"."
  echo "Capture: rename → xclip has read its PNG. Hand-over: \"Copied:\" → that read. Copy: copyToPasteboard"
  echo "in process; floor: one decode and one TIFF encode. Targets: PNG capture ≤ 1.1 × max(300 ms, floor) +"
  echo "hand-over; HEIC capture ≤ 1.1 × (floor + 300 ms), and its pipeline within 50 ms of max(300 ms, copy)."
  echo
  echo "| file | pipeline | hand-over | capture | copy in process | floor | target | | load |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for size in $sizes; do
    for format in $formats; do
      key=$size-$format
      copy=$(bench_ms "copy/$size.$format")
      floor=$(bench_ms "floor-decode-tiff/$size.$format")
      case $format in
        png)
          limit=$(awk -v f="$floor" -v h="${handover[$key]}" 'BEGIN { printf "%.0f", 1.1 * (f > 300 ? f : 300) + h }')
          target="capture ≤ $limit ms"; judged=$(verdict "${capture_ms[$key]}" "$limit") ;;
        heic)
          limit=$(awk -v f="$floor" 'BEGIN { printf "%.0f", 1.1 * (f + 300) }')
          live=$(awk -v p="${pipeline[$key]}" -v c="$copy" 'BEGIN { printf "%.0f", p - (c > 300 ? c : 300) }')
          target="capture ≤ $limit ms; pipeline − max(300, copy) = $live ≤ 50 ms"
          judged="$(verdict "${capture_ms[$key]}" "$limit"), $(verdict "$live" 50)" ;;
        *) target="—"; judged="" ;;
      esac
      echo "| $size $format | ${pipeline[$key]} ms | ${handover[$key]} ms | ${capture_ms[$key]} ms | $copy ms | $floor ms | $target | $judged | ${loads[$key]} |"
    done
  done
  echo
  floor_peak=$(bench_peak peak-decode-tiff)
  copy_peak=$(bench_peak peak-copy)
  limit=$(awk -v f="$floor_peak" 'BEGIN { printf "%.0f", 1.3 * f }')
  echo "| peak over the resident set before, 5120 × 2880 HEIC | measured | target | | load |"
  echo "|---|---|---|---|---|"
  echo "| in process: one decode and one TIFF encode (the floor) | $floor_peak MB | | | $in_process_load |"
  echo "| in process: copyToPasteboard | $copy_peak MB | ≤ 1.3 × floor = $limit MB | $(verdict "$copy_peak" "$limit") | $in_process_load |"
  echo "| the program capturing it (median of 3; its menu and Bin decodes included) | $peak_live MB | ≤ 1.3 × floor = $limit MB | $(verdict "$peak_live" "$limit") | $peak_load |"
} >"$figures"
cat "$figures"
