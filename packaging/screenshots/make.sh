#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the pictures the metainfo shows (menu.png, bin.png, 1280x720, 16:9) from the real program:
# the built pelago on a private X server with a window manager (openbox) and a tray (trayer), a
# folder of screenshots saved and marked as a screenshot tool does, the tray icon clicked, the menu
# and then the Bin captured from the screen. Usage: packaging/screenshots/make.sh [BUILD_DIR]
# (default build/; the build needs the pelago target). Needs xvfb, openbox, trayer, xdotool,
# imagemagick and attr (./test.sh installs them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
pelago=$build/Pelago/Pelago/pelago
[ -x "$pelago" ] || { echo "make.sh: $pelago is not built (cmake --build $build --target pelago)" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

display=:$((100 + RANDOM % 800))
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp -noreset >/dev/null 2>&1 & pids+=($!)
export DISPLAY=$display HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY XDG_SESSION_TYPE PELAGO_QT_MESSAGES
mkdir -p "$HOME/Desktop" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# A calm desktop: a soft gradient as the root window's picture.
convert -size 1280x720 gradient:'#3b5a78'-'#9cb6c9' "$work/background.png"
display -window root "$work/background.png" & pids+=($!)
openbox >/dev/null 2>&1 & pids+=($!)
trayer --edge top --align right --widthtype request --height 26 --transparent false --tint 0x202830 \
  >/dev/null 2>&1 & pids+=($!)
sleep 1

"$pelago" >"$work/pelago.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do grep -q 'Waiting for screenshots' "$work/pelago.log" && break; sleep 0.1; done

# Screenshots of made-up windows, saved the way pelago-shot saves them: written under a hidden name,
# marked, renamed into place; the newest one last.
colours=('#c0504d' '#4f81bd' '#9bbb59' '#8064a2' '#f79646' '#4bacc6' '#2c4d75' '#772c2a' '#5f7530' '#4d3b62' '#b65708')
for i in "${!colours[@]}"; do
  name="Screenshot 2026-12-18 at 10.$(printf %02d "$i").00.png"
  convert -size 1440x900 "gradient:${colours[$i]}-white" -fill '#ffffffcc' -draw 'roundrectangle 120,110 1320,790 24,24' \
    -fill '#33333355' -draw 'rectangle 180,180 1260,230' -draw 'rectangle 180,270 900,300' \
    -draw 'rectangle 180,330 1100,360' -draw 'rectangle 180,390 760,420' "$HOME/Desktop/.$name"
  setfattr -n user.com.apple.metadata:kMDItemIsScreenCapture -v 1 "$HOME/Desktop/.$name"
  mv "$HOME/Desktop/.$name" "$HOME/Desktop/$name"
  sleep 0.4
done
sleep 2

icon=$(xdotool search --classname pelago | while read -r id; do
  geometry=$(xdotool getwindowgeometry --shell "$id")
  eval "$geometry"
  [ "$WIDTH" -le 48 ] && [ "$HEIGHT" -le 48 ] && echo "$id" && break
done)
[ -n "$icon" ] || { echo "make.sh: no tray icon (see $work/pelago.log)" >&2; cat "$work/pelago.log" >&2; exit 1; }
xdotool mousemove --window "$icon" 8 8 click 1
sleep 2.5
import -window root "$here/menu.png"

# Expand Bin from the menu's keyboard: the first command after the metrics view.
xdotool key Down Return
sleep 2
xdotool mousemove 20 700
import -window root "$here/bin.png"
echo "$here/menu.png" "$here/bin.png"
