#!/usr/bin/python3
# Answers GNOME's consent dialog for remote interaction the way a person would, through the
# accessibility bus: whenever the portal's "Remote desktop" dialog is up, turns on "Allow Remote
# Interaction" and presses Share. A test may have it answer otherwise by writing one word to
# ~/.kelto-consent-answer (the desktop user's home): "cancel" presses Cancel (the user declines),
# "none" leaves the dialog open; "share", or no file, approves. Whether a dialog is up is kept in
# ~/.kelto-consent-dialog ("open" or "closed"). Runs until killed; writes one line
# per answer to standard output.
import os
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


def runtime_file(name):
    return os.path.join(os.path.expanduser("~"), "." + name)


def wanted_answer():
    try:
        with open(runtime_file("kelto-consent-answer")) as f:
            return f.read().strip() or "share"
    except OSError:
        return "share"


def report_dialog(state):
    path = runtime_file("kelto-consent-dialog")
    with open(path + ".part", "w") as f:
        f.write(state)
    os.replace(path + ".part", path)


def answer_once():
    """Answers the dialog if one is up; returns whether one was up."""
    desktop = pyatspi.Registry.getDesktop(0)
    for app in walk(desktop):
        try:
            if app.getRole() != pyatspi.ROLE_APPLICATION or "portal" not in (app.name or "").lower():
                continue
        except Exception:
            continue
        switch = share = cancel = None
        for node in walk(app):
            try:
                role, name = node.getRoleName(), (node.name or "")
            except Exception:
                continue
            words = name.lower().replace("_", " ").split()
            if role in ("switch", "toggle button", "check box") and "remote" in name.lower():
                switch = node
            elif role in ("push button", "button") and "share" in words:
                share = node
            elif role in ("push button", "button") and "cancel" in words:
                cancel = node
        if share is None:
            continue
        answer = wanted_answer()
        if answer == "cancel" and cancel is not None:
            cancel.queryAction().doAction(0)
            print("declined", flush=True)
        elif answer == "share":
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
            report_dialog("open" if answer_once() else "closed")
        except Exception as error:  # the dialog may go while it is read
            print("retrying:", error, file=sys.stderr, flush=True)
        time.sleep(0.5)


if __name__ == "__main__":
    main()
