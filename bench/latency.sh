#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Capture latency of the whole process, side by side with the peer a Linux user would script: from
# the rename of a marked screenshot into the watched folder until another process has read its PNG
# from the clipboard. Pelago and the peer run in turn on the same inputs, pinned to the two cores of
# BENCH_CORES (a small laptop; with BENCH_ALL_CORES=1 also on every core). Each has a display of its
# own: Pelago reads what another owner puts on the clipboard (its report line describes it), so a
# Pelago on the peer's display would take part in the peer's figures; two Xvfb servers are started
# first, one for each side, and the figures name both and check that no Pelago ran during the
# peer's trials. Writes a Markdown section to the file named by the last argument (run.sh puts it
# into RESULTS.md).
#
#   bench/latency.sh <pelago> <pelago-bench> <inputs> <work> <trials> <figures.md>
#
# The peer: inotifywait -m -e moved_to,close_write | while read f; do xclip -t image/png -i "$f"; done
# (for JPEG and HEIC ImageMagick's convert makes the PNG first).
set -euo pipefail
export LC_ALL=C
[ $# = 6 ] || { echo "usage: bench/latency.sh <pelago> <pelago-bench> <inputs> <work> <trials> <figures.md>" >&2; exit 2; }
pelago=$1 bench=$2 inputs=$3 work=$4 trials=$5 figures=$6
source "$(dirname "$0")/lib.sh"
pinned=${BENCH_CORES:-0,1}
core_sets=("$pinned")
[ "${BENCH_ALL_CORES:-0}" = 1 ] && core_sets+=(all)
formats="png jpg heic"
# The two displays' servers, ended last.
servers=()
stop_all() {
  stop_spawned
  bench_groups=("${servers[@]}")
  stop_spawned
}
trap stop_all EXIT

mkdir -p "$work/latency"
# One Xvfb for each side, both up for the whole run, so the two never share a display.
declare -A display_for
for side in pelago peer; do
  rm -rf "$work/latency/display-$side"
  mkdir -p "$work/latency/display-$side"
  start_display "$work/latency/display-$side"
  display_for[$side]=$DISPLAY
done
[ "${display_for[pelago]}" != "${display_for[peer]}" ] || fail "Pelago and the peer got the same display"
servers=("${bench_groups[@]}")

# run_side <side> <cores>: starts Pelago or the peer on its display (pinned with taskset unless
# <cores> is "all"), times every format, and writes <work>/latency/<side>-<cores>-<format>.us.
run_side() {
  local side=$1 cores=$2 session=$work/latency/session-$1-$2 pin=() format i latency
  rm -rf "$session"
  mkdir -p "$session/home/.config" "$session/run" "$session/Screenshots"
  chmod 700 "$session/run"
  local watched=$session/Screenshots log=$session/pelago.log
  [ "$cores" = all ] || pin=(taskset -c "$cores")
  export DISPLAY=${display_for[$side]}
  bench_groups=()
  if [ "$side" = pelago ]; then
    printf '[General]\nlocation=%s\n' "$watched" >"$session/home/.config/com.apple.screencapture.conf"
    spawn env -i PATH="$PATH" HOME="$session/home" XDG_CONFIG_HOME="$session/home/.config" XDG_RUNTIME_DIR="$session/run" \
      DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "${pin[@]}" "$pelago" >"$log" 2>&1
    pelago_pid=$spawned
    for ((i = 0; i < 200; i++)); do grep -q "Waiting for screenshots" "$log" && break; sleep 0.05; done
    grep -q "Waiting for screenshots" "$log" || fail "pelago did not start (see $log)"
  else
    kill -0 "$pelago_pid" 2>/dev/null && fail "Pelago ($pelago_pid) still runs as the peer starts"
    # The whole pipeline pinned, as Pelago is; a new xclip takes the clipboard for every file.
    spawn "${pin[@]}" bash -c '
      inotifywait -m -q -e moved_to,close_write --format "%f" "$1" | while IFS= read -r f; do
        case $f in
          .*) ;;
          *.png) xclip -selection clipboard -t image/png -i "$1/$f" ;;
          *) convert "$1/$f" png:- | xclip -selection clipboard -t image/png -i ;;
        esac
      done' peer "$watched"
  fi
  sleep 2  # the first scan and measurement, or the peer's watch
  # The display the side's process was started with, read once it runs the program itself.
  display_of "$spawned" >"$work/latency/display-seen-$side-$cores"
  [ "$(cat "$work/latency/display-seen-$side-$cores")" = "$DISPLAY" ] || fail "the $side does not run on $DISPLAY"
  for format in $formats; do
    : >"$work/latency/$side-$cores-$format.us"
    for ((i = 1; i <= trials; i++)); do
      capture_trial "$watched" "$inputs/shot-2880x1800.$format" "Shot-$format-$i.$format" >"$session/trial"
      read -r latency _ <"$session/trial"
      echo "$latency" >>"$work/latency/$side-$cores-$format.us"
      sleep 0.7  # Pelago's measurement and Bin thumbnail of this capture settle before the next
    done
  done
  echo "$(load1)" >"$work/latency/$side-$cores.load"
  stop_spawned
}

for cores in "${core_sets[@]}"; do
  for side in pelago peer; do
    step "latency: $side on $cores cores, $trials trials per format"
    run_side "$side" "$cores"
  done
done
stop_all
servers=()

# In process, on the same two cores: decode + TIFF encode of each file (the copy's floor).
PELAGO_BENCH_INPUTS=$inputs QT_QPA_PLATFORM=offscreen taskset -c "$pinned" "$bench" \
  --benchmark_filter='^floor-decode-tiff/2880x1800\.' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv >"$work/latency/in-process.csv" 2>/dev/null ||
  fail "pelago-bench failed"
# in_process <name>: the median of one of them, in whole milliseconds.
in_process() {
  awk -F, -v name="\"$1/real_time_median\"" '$1 == name { t = $3; unit = $5; gsub(/"/, "", unit)
    if (unit == "ns") t /= 1e6; else if (unit == "us") t /= 1e3; else if (unit == "s") t *= 1e3
    printf "%.0f", t; found = 1 } END { exit !found }' "$work/latency/in-process.csv" || fail "no in-process figure $1"
}

figure() { ms "$(median <"$work/latency/$1-$2-$3.us")" 0; }
cores_label() { if [ "$1" = all ]; then echo "all ($(getconf _NPROCESSORS_ONLN))"; else echo 2; fi; }
{
  echo "## Capture latency, whole process (medians of $trials trials per format)"
  echo
  echo "Rename of a marked 2880 × 1800 screenshot → another process (xclip) has read its PNG. Pelago and the"
  echo "peer (inotifywait + xclip, with ImageMagick's convert for JPEG and HEIC) in turn, each on an Xvfb of"
  echo "its own: Pelago on \`$(cat "$work/latency/display-seen-pelago-$pinned")\`, the peer on \`$(cat "$work/latency/display-seen-peer-$pinned")\` (the displays their processes were started"
  echo "with, read from /proc), and Pelago had ended before the peer started. \"2 cores\" pins the whole program"
  echo "(or the peer's whole pipeline) with \`taskset -c $pinned\`; the harness runs on other cores."
  echo "Floors: the hand-over, taken as the peer's own PNG latency on the same cores (inotify, one xclip, the"
  echo "selection transfer), after the longer of Pelago's fixed waits (0.15 s debounce + 0.15 s stability)"
  echo "and the decode + TIFF encode of the file (in process on the same 2 cores: PNG $(in_process floor-decode-tiff/2880x1800.png) ms, JPEG"
  echo "$(in_process floor-decode-tiff/2880x1800.jpg) ms, HEIC $(in_process floor-decode-tiff/2880x1800.heic) ms); for HEIC the target adds the waits to the decode."
  echo
  echo "| format | cores | Pelago | peer | floor | Pelago / floor | target | | load (1 min) |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for cores in "${core_sets[@]}"; do
    label=$(cores_label "$cores")
    handover=$(figure peer "$cores" png)
    for format in $formats; do
      ours=$(figure pelago "$cores" "$format")
      peer=$(figure peer "$cores" "$format")
      decode=$(in_process "floor-decode-tiff/2880x1800.$format")
      waits_or_decode=$((decode > 300 ? decode : 300))
      case $format in
        png)
          floor=$((waits_or_decode + handover))
          target=$(awk -v w="$waits_or_decode" -v h="$handover" 'BEGIN { printf "%.0f", 1.1 * w + h }')
          target_text="≤ 1.1 × max(waits, decode + TIFF) + hand-over = $target ms" ;;
        jpg)
          floor=$((waits_or_decode + handover)); target=650; target_text="≤ 650 ms" ;;
        heic)
          floor=$((decode + 300))
          target=$(awk -v f="$floor" 'BEGIN { printf "%.0f", 1.1 * f }')
          target_text="≤ 1.1 × (decode + TIFF + waits) = $target ms" ;;
      esac
      judged=$([ "$cores" = "$pinned" ] && verdict "$ours" "$target" || echo "")
      echo "| $format | $label | $ours ms | $peer ms | $floor ms | $(ratio "$ours" "$floor") | $target_text | $judged | $(cat "$work/latency/pelago-$cores.load") / $(cat "$work/latency/peer-$cores.load") |"
    done
  done
} >"$figures"
cat "$figures"
