#!/usr/bin/python3
# Gives GNOME's consent for remote interaction the way a person would, through the accessibility
# bus: whenever the portal's "Remote desktop" dialog is up, turns on "Allow Remote Interaction"
# and presses Share. Runs until killed; writes one line per approval to standard output.
import sys
import time

import pyatspi


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def approve_once():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in walk(desktop):
        try:
            if app.getRole() != pyatspi.ROLE_APPLICATION or "portal" not in (app.name or "").lower():
                continue
        except Exception:
            continue
        switch = share = None
        for node in walk(app):
            try:
                role, name = node.getRoleName(), (node.name or "")
            except Exception:
                continue
            if role in ("switch", "toggle button", "check box") and "remote" in name.lower():
                switch = node
            elif role in ("push button", "button") and "share" in name.lower().replace("_", " ").split():
                share = node
        if share is None:
            continue
        if switch is not None and not switch.getState().contains(pyatspi.STATE_CHECKED):
            switch.queryAction().doAction(0)
            time.sleep(0.3)
        if share.getState().contains(pyatspi.STATE_SENSITIVE):
            share.queryAction().doAction(0)
            print("approved", flush=True)
            return True
    return False


def main():
    while True:
        try:
            approve_once()
        except Exception as error:  # the dialog may go while it is read
            print("retrying:", error, file=sys.stderr, flush=True)
        time.sleep(0.5)


if __name__ == "__main__":
    main()
