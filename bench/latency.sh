#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Capture latency of the whole process, side by side with the peer a Linux user would script: from
# the rename of a marked screenshot into the watched folder until another process has read its PNG
# from the clipboard. Pelago and the peer run in turn on the same inputs, each under a private Xvfb,
# pinned to two cores (a small laptop) and on every core. Writes a Markdown section to the file named
# by the last argument (run.sh puts it into RESULTS.md).
#
#   bench/latency.sh <pelago> <pelago-bench> <inputs> <work> <trials> <figures.md>
#
# BENCH_CORES names the two cores of the pinned runs (default 0,1; on a shared machine pick two that
# others leave alone).
#
# The peer: inotifywait -m -e moved_to,close_write | while read f; do xclip -t image/png -i "$f"; done
# (for JPEG and HEIC ImageMagick's convert makes the PNG first).
set -euo pipefail
export LC_ALL=C
[ $# = 6 ] || { echo "usage: bench/latency.sh <pelago> <pelago-bench> <inputs> <work> <trials> <figures.md>" >&2; exit 2; }
pelago=$1 bench=$2 inputs=$3 work=$4 trials=$5 figures=$6
pinned=${BENCH_CORES:-0,1}
marker=user.com.apple.metadata:kMDItemIsScreenCapture
formats="png jpg heic"

fail() { printf 'bench/latency.sh: %s\n' "$*" >&2; exit 1; }
now_us() { local t=${EPOCHREALTIME/[.,]/}; printf '%s' "$t"; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { awk -v us="$1" 'BEGIN { printf "%.0f", us / 1000 }'; }
verdict() { awk -v value="$1" -v limit="$2" 'BEGIN { print (value <= limit) ? "met" : "**not met**" }'; }

pids=()
stop_all() {
  local pid
  # Each was started with setsid: its process group holds it and what it started.
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}
trap stop_all EXIT

# start_display <folder>: a private Xvfb; sets DISPLAY.
start_display() {
  setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$1/display" >/dev/null 2>&1 &
  pids+=($!)
  local i
  for ((i = 0; i < 100; i++)); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || fail "Xvfb did not start"
  export DISPLAY=:$(head -1 "$1/display")
}

is_png() { [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' ')" = 89504e47 ]; }

# trial <watched> <source> <name>: the microseconds from the rename of a marked copy of <source> as
# <name> until xclip has read a whole PNG from the clipboard, which a text marker held before (xclip
# serves its text for any type asked for, which is no PNG).
trial() {
  local watched=$1 source=$2 name=$3 hidden="$1/.incoming-$3" read="$1/../clipboard.png" start end
  printf 'marker' | xclip -selection clipboard -t text/plain -i
  cp "$source" "$hidden"
  setfattr -n "$marker" -v 1 "$hidden"
  start=$(now_us)
  mv "$hidden" "$watched/$name"
  until xclip -o -selection clipboard -t image/png >"$read" 2>/dev/null && is_png "$read"; do
    [ $(($(now_us) - start)) -lt 30000000 ] || fail "no PNG on the clipboard 30 s after $name"
  done
  end=$(now_us)
  echo $((end - start))
}

# run_side <side> <cores>: starts Pelago or the peer (pinned with taskset unless <cores> is "all"),
# times every format, and writes <work>/latency/<side>-<cores>-<format>.us.
run_side() {
  local side=$1 cores=$2 session=$work/latency/session-$1-$2 pin=() format i
  rm -rf "$session"
  mkdir -p "$session/home/.config" "$session/run" "$session/Screenshots"
  chmod 700 "$session/run"
  local watched=$session/Screenshots
  [ "$cores" = all ] || pin=(taskset -c "$cores")
  start_display "$session"
  if [ "$side" = pelago ]; then
    printf '[General]\nlocation=%s\n' "$watched" >"$session/home/.config/com.apple.screencapture.conf"
    env -i PATH="$PATH" HOME="$session/home" XDG_CONFIG_HOME="$session/home/.config" XDG_RUNTIME_DIR="$session/run" \
      DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb setsid "${pin[@]}" "$pelago" >"$session/pelago.log" 2>&1 &
    pids+=($!)
    for ((i = 0; i < 200; i++)); do grep -q "Waiting for screenshots" "$session/pelago.log" && break; sleep 0.05; done
    grep -q "Waiting for screenshots" "$session/pelago.log" || fail "pelago did not start (see $session/pelago.log)"
  else
    # The whole pipeline pinned, as Pelago is; a new xclip takes the clipboard for every file.
    setsid "${pin[@]}" bash -c '
      inotifywait -m -q -e moved_to,close_write --format "%f" "$1" | while IFS= read -r f; do
        case $f in
          .*) ;;
          *.png) xclip -selection clipboard -t image/png -i "$1/$f" ;;
          *) convert "$1/$f" png:- | xclip -selection clipboard -t image/png -i ;;
        esac
      done' peer "$watched" &
    pids+=($!)
  fi
  sleep 2  # the first scan and measurement, or the peer's watch
  for format in $formats; do
    : >"$work/latency/$side-$cores-$format.us"
    for ((i = 1; i <= trials; i++)); do
      trial "$watched" "$inputs/shot-2880x1800.$format" "Shot-$format-$i.$format" >>"$work/latency/$side-$cores-$format.us"
      sleep 0.7  # Pelago's measurement and Bin thumbnail of this capture settle before the next
    done
  done
  stop_all
}

mkdir -p "$work/latency"
for cores in "$pinned" all; do
  for side in pelago peer; do
    printf '== latency: %s on %s cores, %s trials per format\n' "$side" "$cores" "$trials" >&2
    run_side "$side" "$cores"
  done
done

# The decode floor of the HEIC: decoding it and encoding its TIFF in process (an upper bound of the
# decode alone), on the same two cores.
heic_floor=$(PELAGO_BENCH_INPUTS=$inputs QT_QPA_PLATFORM=offscreen taskset -c "$pinned" "$bench" \
  --benchmark_filter='floor-decode-tiff/2880x1800\.heic' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /_median"$/ { t = $3; unit = $5; gsub(/"/, "", unit)
    if (unit == "ns") t /= 1e6; else if (unit == "us") t /= 1e3; else if (unit == "s") t *= 1e3
    printf "%.0f", t }') || fail "pelago-bench gave no HEIC decode floor"
[ -n "$heic_floor" ] || fail "no HEIC decode floor"

figure() { ms "$(median <"$work/latency/$1-$2-$3.us")"; }
{
  echo "## Capture latency, whole process (medians of $trials trials per format)"
  echo
  echo "Rename of a marked 2880 × 1800 screenshot → another process (xclip) has read its PNG. Pelago and the"
  echo "peer (inotifywait + xclip, with ImageMagick's convert for JPEG and HEIC) in turn, each under its own"
  echo "Xvfb; \"2 cores\" pins the whole program (or the peer's whole pipeline) with \`taskset -c $pinned\`."
  echo "Floors: the hand-over, taken as the peer's own PNG latency on the same cores (inotify, one xclip,"
  echo "the selection transfer), after Pelago's fixed waits (0.15 s debounce + 0.15 s stability) for PNG"
  echo "and JPEG, after the decode for HEIC (in process, decode + TIFF encode on 2 cores: $heic_floor ms)."
  echo
  echo "| format | cores | Pelago | peer | floor | Pelago / floor | target | |"
  echo "|---|---|---|---|---|---|---|---|"
  for cores in "$pinned" all; do
    label=$([ "$cores" = all ] && echo "all ($(nproc))" || echo 2)
    handover=$(figure peer "$cores" png)
    for format in $formats; do
      ours=$(figure pelago "$cores" "$format")
      peer=$(figure peer "$cores" "$format")
      if [ "$format" = heic ]; then floor=$((heic_floor + handover)); else floor=$((300 + handover)); fi
      case $format in
        png) target=$(awk -v f="$floor" 'BEGIN { printf "%.0f", 1.1 * f }'); target_text="≤ 1.1 × floor = $target ms" ;;
        jpg) target=650; target_text="≤ 650 ms" ;;
        heic) target=$((heic_floor + 450)); target_text="≤ decode + 450 = $target ms" ;;
      esac
      judged=$([ "$cores" = "$pinned" ] && verdict "$ours" "$target" || echo "")
      echo "| $format | $label | $ours ms | $peer ms | $floor ms | $(awk -v a="$ours" -v b="$floor" 'BEGIN { printf "%.2f", a / b }') | $target_text | $judged |"
    done
  done
} >"$figures"
cat "$figures"
