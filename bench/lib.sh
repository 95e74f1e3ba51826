# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts of bench/: the helpers they share. Expects `set -euo pipefail` and LC_ALL=C.

# fail <message>: ends the script with its name and the message on standard error.
fail() {
  printf '%s: %s\n' "${0##*/}" "$*" >&2
  exit 1
}

step() { printf '== %s %s\n' "$(date -u +%H:%M:%S)" "$*" >&2; }

# The wall clock in microseconds.
now_us() {
  local t=${EPOCHREALTIME/[.,]/}
  printf '%s' "$t"
}

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# ms <microseconds> [decimals]: milliseconds, with one decimal unless told.
ms() { awk -v us="$1" -v d="${2:-1}" 'BEGIN { printf "%.*f", d, us / 1000 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# verdict <value> <limit>: "met" when the value is at most the limit.
verdict() { awk -v value="$1" -v limit="$2" 'BEGIN { print (value <= limit) ? "met" : "**missed**" }'; }

# The machine's 1-minute load average.
load1() { cut -d' ' -f1 /proc/loadavg; }

# Processes started with `spawn`, each the leader of its own process group.
bench_groups=()

# spawn <command...>: starts the command in the background in a process group of its own (so that
# stop_spawned ends it with whatever it started); sets spawned to its process id.
spawn() {
  setsid "$@" &
  spawned=$!
  bench_groups+=("$spawned")
}

# stop_spawned: ends every process group spawn started, and waits for them.
stop_spawned() {
  local group
  for group in "${bench_groups[@]}"; do kill -- "-$group" 2>/dev/null || true; done
  for group in "${bench_groups[@]}"; do wait "$group" 2>/dev/null || true; done
  bench_groups=()
}

# start_display <folder>: a private Xvfb on a display nobody else uses (Xvfb picks a free one and
# writes its number to <folder>/display); exports DISPLAY.
start_display() {
  spawn Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$1/display" >/dev/null 2>&1
  local i
  for ((i = 0; i < 100; i++)); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || fail "Xvfb did not start"
  export DISPLAY=:$(head -1 "$1/display")
}

# display_of <pid>: the DISPLAY a process was started with.
display_of() { tr '\0' '\n' <"/proc/$1/environ" | sed -n 's/^DISPLAY=//p'; }

is_png() { [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' ')" = 89504e47 ]; }

# capture_trial <watched> <source> <name>: one capture as the user makes it, timed from outside.
# A text marker goes onto the clipboard first (xclip serves its text for any type asked for, which
# is no PNG), then a marked copy of <source>, written under a hidden name, is renamed into <watched>
# as <name>; xclip asks for the clipboard's PNG until it gets one. Prints the microseconds from the
# rename to the end of that read and the time of the rename; the PNG read is left in
# <watched>/../clipboard.png. The polls go to the marker's owner until the watcher has written its
# item, never to the program under test.
capture_trial() {
  local watched=$1 source=$2 name=$3 hidden="$1/.incoming-$3" read="$1/../clipboard.png" start end
  printf 'marker' | xclip -selection clipboard -t text/plain -i >/dev/null 2>&1
  cp "$source" "$hidden"
  setfattr -n user.com.apple.metadata:kMDItemIsScreenCapture -v 1 "$hidden"
  start=$(now_us)
  mv "$hidden" "$watched/$name"
  until xclip -o -selection clipboard -t image/png >"$read" 2>/dev/null && is_png "$read"; do
    [ $(($(now_us) - start)) -lt 30000000 ] || fail "no PNG on the clipboard 30 s after $name"
  done
  end=$(now_us)
  echo "$((end - start)) $start"
}

# The per-size figures of folder.sh and menu.sh: row <figure> <files> <measured> <target> <verdict> <load>
# adds one; size_table prints them as one Markdown table.
size_rows=()
row() { size_rows+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }
size_table() {
  echo "| figure | files | measured | target | | load (1 min) |"
  echo "|---|---:|---:|---|---|---:|"
  printf '%s\n' "${size_rows[@]}"
}
