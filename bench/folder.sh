#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a large, busy screenshot folder costs the real program: folders of 1,000, 10,000 and 100,000
# marked PNG screenshots (real, decodable files with the screen-capture attribute, made by
# pelago-bench-folder; not text files, which are skipped before their marker is read). For each size
# Pelago runs pinned to BENCH_CORES (default 0,1) on the offscreen platform with its folder set to
# that folder, and this measures:
#   - start → idle: from the launch until the process has used no CPU for a second (its first
#     listing of the folder and its first menu measurement done),
#   - the RSS once it is idle, and its CPU time (both cores) over 10 s of idle,
#   - the CPU time while one unrelated file in the folder is rewritten every 0.1 s for 10 s
#     (median of BENCH_TRIALS windows),
#   - SIGTERM → exit while the first listing is under way: the signal is sent as soon as the program
#     logs "Waiting for screenshots...", which it does before it lists the folder (median of
#     BENCH_TRIALS starts),
#   - the machine's 1-minute load average at each figure.
# Writes a Markdown section, each figure beside its target, to FIGURES (run.sh puts it into
# RESULTS.md) and shows it.
#
#   bench/folder.sh BUILD FIGURES     # BUILD holds Pelago/Pelago/pelago and bench/pelago-bench-folder
#   BENCH_SIZES="1000 10000" BENCH_TRIALS=3 bench/folder.sh build-bench /tmp/folder.md
set -euo pipefail
export LC_ALL=C
[ $# = 2 ] || { echo "usage: bench/folder.sh <build> <figures.md>" >&2; exit 2; }
source "$(dirname "$0")/lib.sh"
pelago=$1/Pelago/Pelago/pelago
maker=$1/bench/pelago-bench-folder
figures=$2
for tool in "$pelago" "$maker"; do
  [ -x "$tool" ] || fail "no program at $tool (build it first)"
done
cores=${BENCH_CORES:-0,1}
sizes=${BENCH_SIZES:-1000 10000 100000}
trials=${BENCH_TRIALS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/pelago-folder-bench.XXXXXX")
pid=
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
hz=$(getconf CLK_TCK)

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"; }
seconds() { awk -v t="$1" -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }'; }

# launch <folder> <home>: starts Pelago watching <folder>; sets pid and log; returns once it has
# logged "Waiting for screenshots..." (and so has not listed the folder yet).
launch() {
  local home=$2
  rm -rf "$home"
  mkdir -p "$home/config" "$home/runtime" "$home/cache"
  chmod 700 "$home/runtime"
  printf 'location=%s\n' "$1" >"$home/config/com.apple.screencapture.conf"
  log=$home/log
  env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
    XDG_CACHE_HOME="$home/cache" QT_QPA_PLATFORM=offscreen taskset -c "$cores" "$pelago" >"$log" 2>&1 &
  pid=$!
  local deadline=$((SECONDS + 60))
  until grep -q "Waiting for screenshots" "$log" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "pelago did not start (see $log)"
    kill -0 "$pid" 2>/dev/null || fail "pelago ended at start (see $log)"
    sleep 0.005
  done
}

# settle: waits until the program has used no CPU time for a second; sets settled_us to the time it
# last used some (to 0.1 s).
settle() {
  local before after deadline=$((SECONDS + 120))
  before=$(cpu_ticks)
  settled_us=$(now_us)
  while sleep 0.1; do
    after=$(cpu_ticks)
    if [ "$after" != "$before" ]; then
      settled_us=$(now_us)
      before=$after
    elif [ $(($(now_us) - settled_us)) -ge 1000000 ]; then
      return 0
    fi
    [ $SECONDS -lt $deadline ] || fail "pelago did not settle within 120 s"
  done
}

# terminate: SIGTERM, then the microseconds until the process has ended; it must end cleanly.
terminate() {
  local start status=0
  start=$(now_us)
  kill -TERM "$pid"
  wait "$pid" || status=$?
  echo $(($(now_us) - start))
  pid=
  [ "$status" = 0 ] || fail "pelago ended with status $status after SIGTERM (see $log)"
}

for size in $sizes; do
  folder=$work/shots-$size
  "$maker" "$folder" "$size"
  step "folder: $size files, $trials trials"

  started=$(now_us)
  launch "$folder" "$work/home"
  settle
  start_ms=$(awk -v us=$((settled_us - started)) 'BEGIN { printf "%.0f", us / 1000 }')
  start_load=$(load1)
  rss=$(rss_mb)
  rss_load=$(load1)
  before=$(cpu_ticks)
  sleep 10
  idle=$(seconds $(($(cpu_ticks) - before)))
  idle_load=$(load1)
  : >"$work/busy"
  for ((t = 0; t < trials; t++)); do
    before=$(cpu_ticks)
    for i in $(seq 1 100); do
      echo "$i" >"$folder/notes.txt"
      sleep 0.1
    done
    echo $(($(cpu_ticks) - before)) >>"$work/busy"
  done
  busy=$(seconds "$(median <"$work/busy")")
  busy_load=$(load1)
  terminate >/dev/null
  rm -f "$folder/notes.txt"

  : >"$work/sigterm"
  for ((t = 0; t < trials; t++)); do
    launch "$folder" "$work/home"
    terminate >>"$work/sigterm"
  done
  sigterm_ms=$(awk -v us="$(median <"$work/sigterm")" 'BEGIN { printf "%.0f", us / 1000 }')
  sigterm_load=$(load1)
  rm -rf "$folder"

  files=$(echo "$size" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta')
  case $size in
    10000) busy_target="≤ 0.50 s"; busy_verdict=$(verdict "$busy" 0.5) ;;
    100000) busy_target="≤ 1.00 s"; busy_verdict=$(verdict "$busy" 1) ;;
    *) busy_target="—"; busy_verdict="" ;;
  esac
  if [ "$size" = 100000 ]; then
    rss_target="≤ 60 MB"; rss_verdict=$(verdict "$rss" 60)
    sigterm_target="≤ 500 ms"; sigterm_verdict=$(verdict "$sigterm_ms" 500)
  else
    rss_target="—"; rss_verdict=""; sigterm_target="—"; sigterm_verdict=""
  fi
  row "start → idle (first listing and menu measurement)" "$files" "$start_ms ms" "—" "" "$start_load"
  row "RSS idle" "$files" "$rss MB" "$rss_target" "$rss_verdict" "$rss_load"
  row "CPU idle, 10 s" "$files" "$idle s" "—" "" "$idle_load"
  row "CPU, one unrelated file rewritten every 0.1 s for 10 s (median of $trials)" "$files" "$busy s" "$busy_target" "$busy_verdict" "$busy_load"
  row "SIGTERM → exit during the first listing (median of $trials)" "$files" "$sigterm_ms ms" "$sigterm_target" "$sigterm_verdict" "$sigterm_load"
done

{
  echo "## Large and busy folders (\`bench/folder.sh\`)"
  echo
  echo "The real program on the offscreen platform, pinned with \`taskset -c $cores\`, its folder a folder of"
  echo "marked 64 × 40 PNG screenshots (\`pelago-bench-folder\`). CPU times are of both cores; \"load\" is the"
  echo "machine's 1-minute load average when the figure was taken."
  echo
  size_table
} >"$figures"
cat "$figures"
