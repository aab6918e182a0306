#!/usr/bin/env python3
"""Closes GNOME Shell's overview, which it opens at start-up and which keeps the keyboard focus:
presses Escape on a keyboard of mutter's remote desktop, as a person would, until the shell says
the overview is closed. mutter ends a remote-desktop session when the D-Bus client that made it
goes away, so the whole exchange runs in this one process. Exits 0 once the overview is closed,
1 when it has not opened, or is still open, after the given number of seconds (default 60)."""
import sys
import time

from gi.repository import Gio, GLib

RD = "org.gnome.Mutter.RemoteDesktop"
SHIFT_L, ESCAPE = 0xFFE1, 0xFF1B


def call(bus, name, path, iface, method, args=None, reply=None):
    return bus.call_sync(name, path, iface, method, args, reply, Gio.DBusCallFlags.NONE, 10000, None)


def overview_active(bus):
    try:
        value = call(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                     GLib.Variant("(ss)", ("org.gnome.Shell", "OverviewActive")))
        return value.unpack()[0]
    except GLib.Error:
        return None


def main():
    deadline = time.monotonic() + (float(sys.argv[1]) if len(sys.argv) > 1 else 60.0)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    # The overview opens at the end of the shell's start-up, some time after the shell answers
    # (on a busy machine, many seconds): closed before it opens, it would open over the tests.
    while not overview_active(bus):
        if time.monotonic() > deadline:
            print("the overview never opened: the shell did not finish its start-up", file=sys.stderr)
            return 1
        time.sleep(0.1)  # not a wait: polls the shell's start
    session = call(bus, RD, "/org/gnome/Mutter/RemoteDesktop", RD, "CreateSession").unpack()[0]
    call(bus, RD, session, RD + ".Session", "Start")

    def tap(keysym):
        for pressed in (True, False):
            call(bus, RD, session, RD + ".Session", "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, pressed)))

    # The seat has no keyboard until a virtual one sends its first key, which is lost.
    tap(SHIFT_L)
    try:
        while overview_active(bus):
            if time.monotonic() > deadline:
                print("the overview is still open", file=sys.stderr)
                return 1
            tap(ESCAPE)
            time.sleep(0.2)  # not a wait: paces the presses
        return 0
    finally:
        call(bus, RD, session, RD + ".Session", "Stop")


if __name__ == "__main__":
    sys.exit(main())
