#!/usr/bin/python3
# What a screen reader sees of Pelago, read over AT-SPI (pyatspi) on the session's accessibility bus.
#
#   atspi-probe.py tree            the accessible tree of every Pelago window, one JSON object
#   atspi-probe.py press NAME      runs the first action of the first object named NAME
#   atspi-probe.py listen SECONDS  prints "listening", then one JSON line per focus, selection and
#                                  name event of Pelago's objects for SECONDS seconds
#   atspi-probe.py menu SECONDS    prints "listening", waits up to SECONDS for the focus to reach an
#                                  item of an open menu and prints that menu's tree (Qt lists no
#                                  popup among an application's children: screen readers, and this,
#                                  find a menu by its items' focus events)
#
# Exits 2 when Pelago is not on the bus.
import json
import sys
import time

import pyatspi
from gi.repository import GLib

APPLICATION = "Pelago"


def application():
    # The registry may take a moment to learn of a program that has just started.
    for _ in range(50):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == APPLICATION:
                return app
        time.sleep(0.1)
    sys.exit(2)


def describe(node, depth=0):
    states = node.getState()
    entry = {
        "role": node.getRoleName(),
        "name": node.name,
        "description": node.description,
        "states": sorted(pyatspi.stateToString(s) for s in states.getStates()),
    }
    if depth < 12:
        entry["children"] = [describe(child, depth + 1) for child in node if child is not None]
    return entry


def find(node, name):
    if node.name == name:
        return node
    for child in node:
        if child is None:
            continue
        found = find(child, name)
        if found is not None:
            return found
    return None


def event_entry(event):
    source = event.source
    try:
        role, name = source.getRoleName(), source.name
    except Exception:  # the object went meanwhile
        role, name = "", ""
    return {"type": event.type, "role": role, "name": name, "detail1": event.detail1}


def ours(event):
    try:
        return event.host_application is not None and event.host_application.name == APPLICATION
    except Exception:
        return False


def listen(seconds, handle):
    def record(event):
        if ours(event):
            handle(event)

    for kind in ("focus:", "object:state-changed:focused", "object:state-changed:selected",
                 "object:selection-changed", "object:active-descendant-changed",
                 "object:property-change:accessible-name"):
        pyatspi.Registry.registerEventListener(record, kind)
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() and False)
    GLib.timeout_add(200, lambda: print("listening", flush=True) and False)
    pyatspi.Registry.start()


def main():
    command = sys.argv[1]
    if command == "tree":
        print(json.dumps(describe(application())))
    elif command == "press":
        target = find(application(), sys.argv[2])
        if target is None:
            sys.exit(3)
        target.queryAction().doAction(0)
    elif command == "listen":
        application()
        listen(float(sys.argv[2]), lambda event: print(json.dumps(event_entry(event)), flush=True))
    elif command == "menu":
        application()

        def dump_menu(event):
            if event.type.startswith("object:state-changed:focused") and event.detail1 == 1 \
                    and event.source.getRoleName() == "menu item":
                print(json.dumps(describe(event.source.parent)), flush=True)
                pyatspi.Registry.stop()

        listen(float(sys.argv[2]), dump_menu)


if __name__ == "__main__":
    main()
