#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# One click on Pelago's tray icon, timed from outside the program: what the menu shows is read the
# way a screen reader and a user see it, from the menu's accessible objects over AT-SPI (pyatspi)
# and from the screen's pixels (GDK), never from a line the program writes.
#
#   menu-probe.py COUNT [--after-icon SECONDS] [--timeout SECONDS]
#
# Finds the icon in trayer's panel (xwininfo), with --after-icon waits until it has been there for
# SECONDS, clicks it (xdotool) and then watches the menu that opens:
#   - count: the folder line reads "Archive: COUNT screenshot(s) - ..." (the true count),
#   - final: that, and the preview and all nine thumbnails show pictures (a square whose middle
#     holds at least 16 colours; an empty or undecoded one is a flat placeholder).
# Prints one JSON object: the milliseconds from the click to the menu's showing, to each of them, the folder lines seen on the way
# (with their times) and the load average. Exits 1 when the menu does not reach its final state in
# time.
import json
import os
import re
import subprocess
import sys
import time

import gi
import pyatspi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib  # noqa: E402

APPLICATION = "Pelago"
POLL_MS = 5


def icon_geometry():
    """The icon's (x, y, width, height) inside trayer's panel, or None."""
    try:
        tree = subprocess.run(["xwininfo", "-name", "panel", "-tree"], capture_output=True, text=True).stdout
    except OSError:
        return None
    for line in tree.splitlines():
        if '("pelago" "Pelago")' not in line:
            continue
        match = re.search(r"\)\s+(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+)", line)
        if match:
            width, height, x, y = (int(value) for value in match.groups())
            return x, y, width, height
    return None


def menu_window_mapped():
    """Whether a window of Pelago wider than the tray's icon is on the screen."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        match = re.search(r'\("pelago" "Pelago"\)\s+(\d+)x(\d+)', line)
        if match and int(match.group(1)) > 100 and "IsViewable" in subprocess.run(
                ["xwininfo", "-id", line.split()[0]], capture_output=True, text=True).stdout:
            return True
    return False


def colours_in_middle(root, extents):
    """How many colours the middle half of a square on the screen holds (at most 17 are counted)."""
    x, y, width, height = extents
    inner = (x + width // 4, y + height // 4, max(1, width // 2), max(1, height // 2))
    pixbuf = Gdk.pixbuf_get_from_window(root, *inner)
    if pixbuf is None:
        return 0
    pixels = pixbuf.get_pixels()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    seen = set()
    for row in range(pixbuf.get_height()):
        start = row * stride
        for column in range(pixbuf.get_width()):
            offset = start + column * channels
            seen.add(pixels[offset:offset + 3])
            if len(seen) > 16:
                return len(seen)
    return len(seen)


def main():
    count = int(sys.argv[1])
    after_icon = None
    timeout = 60.0
    arguments = sys.argv[2:]
    while arguments:
        option, value = arguments[0], float(arguments[1])
        arguments = arguments[2:]
        if option == "--after-icon":
            after_icon = value
        elif option == "--timeout":
            timeout = value
        else:
            sys.exit("unknown option " + option)

    noun = "screenshot" if count == 1 else "screenshots"
    true_line = re.compile(r"^Archive: %d %s - " % (count, noun))
    Gdk.init([])
    root = Gdk.get_default_root_window()
    state = {"menu": None, "shown": None, "report": None, "thumbnails": [], "extents": [], "clicked": None, "count": None,
             "final": None, "lines": [], "failure": None}

    def on_showing(event):
        try:
            if event.detail1 == 1 and event.source.getRoleName() == "popup menu" and \
                    event.host_application is not None and event.host_application.name == APPLICATION:
                state["menu"] = event.source
                if state["clicked"] is not None and state["shown"] is None:
                    state["shown"] = round((time.monotonic() - state["clicked"]) * 1000, 1)
        except Exception:  # the object went meanwhile
            pass

    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
    # As a screen reader does: a program tells of a changed name only to those who listen for it, and
    # the bus's cache of names is kept up to date by these events.
    pyatspi.Registry.registerEventListener(lambda event: None, "object:property-change:accessible-name")

    def elapsed_ms():
        return round((time.monotonic() - state["clicked"]) * 1000, 1)

    def click():
        deadline = time.monotonic() + timeout
        seen_at = None
        while True:
            geometry = icon_geometry()
            now = time.monotonic()
            if geometry and seen_at is None:
                seen_at = now
            if geometry and (after_icon is None or now >= seen_at + after_icon):
                break
            if now > deadline:
                state["failure"] = "no tray icon"
                pyatspi.Registry.stop()
                return False
            time.sleep(0.01)
        x, y, width, height = geometry
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2)], check=True)
        # The tray opens the menu at the press. xdotool's own "click" waits 100 ms after it; this
        # takes about 10 ms to start and send both, which the figures include.
        state["clicked"] = time.monotonic()
        subprocess.run(["xdotool", "mousedown", "1", "mouseup", "1"], check=True)
        GLib.timeout_add(POLL_MS, poll)
        return False

    def find_report(menu):
        # The folder line is the second item; looked for among all should that change.
        if menu.childCount > 1 and menu[1] is not None and menu[1].name.startswith("Archive:"):
            return menu[1]
        return next((item for item in menu if item is not None and item.name.startswith("Archive:")), None)

    def find_thumbnails(menu):
        for item in menu:
            if item is not None and item.name == "Latest screenshots":
                return [child for child in item if child is not None]
        return []

    def poll():
        try:
            return step()
        except Exception as error:  # an object that went, a bus that broke
            state["failure"] = "probe: %r" % error
            pyatspi.Registry.stop()
            return False

    def step():
        if time.monotonic() - state["clicked"] > timeout:
            state["failure"] = "timed out"
            if state["menu"] is None:
                # No word of a menu over the bus: is one on the screen (the program not on the bus
                # yet), or did the click open nothing?
                state["failure"] += ", a menu window %s mapped" % ("is" if menu_window_mapped() else "is not")
            if state["report"] is not None:
                # What the program holds now, past the bus's cache: tells a line never announced
                # from a count that never came.
                state["report"].clear_cache()
                state["failure"] += ", the folder line reads %r" % state["report"].name
            pyatspi.Registry.stop()
            return False
        if state["menu"] is None:
            return True
        if state["report"] is None:
            state["report"] = find_report(state["menu"])
            if state["report"] is None:
                return True
        if state["count"] is None:
            line = state["report"].name
            if not state["lines"] or state["lines"][-1][1] != line:
                state["lines"].append((elapsed_ms(), line))
            if not true_line.match(line):
                return True
            state["count"] = elapsed_ms()
            # Read once: the menu does not move while it is open.
            state["thumbnails"] = find_thumbnails(state["menu"])
            state["extents"] = [child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                                for child in state["thumbnails"]]
        if state["extents"] and all(colours_in_middle(root, (box.x, box.y, box.width, box.height)) > 16 for box in state["extents"]):
            state["final"] = elapsed_ms()
            names = [child.name for child in state["thumbnails"]]
            if len(names) != 10 or "No screenshot" in names:
                state["failure"] = "pictures without their names: %r" % names
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(50, click)
    pyatspi.Registry.start()
    print(json.dumps({"shown_ms": state["shown"], "count_ms": state["count"], "final_ms": state["final"],
                      "lines": state["lines"], "load": round(os.getloadavg()[0], 2), "failure": state["failure"]}), flush=True)
    sys.exit(0 if state["final"] is not None and state["failure"] is None else 1)


if __name__ == "__main__":
    main()
