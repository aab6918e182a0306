#!/usr/bin/python3
# A Wayland-native GTK 3 text window for the desktop tests: one text entry whose text is written
# to the file given as the first argument after every change (atomically: a temporary file, then
# a rename), and whether the window has the keyboard focus to that name + ".focus" ("1" or "0").
# The title is the second argument.
# It also reaches the clipboard as a program of the user's does, for sessions where the test has
# no other way to it (no Xwayland): it takes requests from that name + ".request" ("N copy" and
# the text on the lines after it, or "N read") and answers each in that name + ".reply" (the line
# "N", then the clipboard's text; "N-" when the clipboard holds no text).
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def write_atomically(path, text):
    part = path + ".part"
    with open(part, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(part, path)


def main():
    mirror, title = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "Kelto Test Entry"

    def save(entry):
        write_atomically(mirror, entry.get_text())

    window = Gtk.Window(title=title)
    window.set_default_size(600, 120)
    entry = Gtk.Entry()
    entry.connect("changed", save)
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)

    def focus_changed(*_):
        write_atomically(mirror + ".focus", "1" if window.is_active() else "0")

    window.connect("notify::is-active", focus_changed)

    answered = [0]

    def answer(number, text):
        write_atomically(mirror + ".reply", f"{number}-\n" if text is None else f"{number}\n{text}")

    def take_request():
        try:
            with open(mirror + ".request", encoding="utf-8") as f:
                request = f.read()
        except FileNotFoundError:
            return True
        head, _, body = request.partition("\n")
        number, _, command = head.partition(" ")
        if not number.isdigit() or int(number) <= answered[0]:
            return True
        answered[0] = int(number)
        clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
        if command == "copy":
            clipboard.set_text(body, -1)
            answer(number, body)
        elif command == "read":
            clipboard.request_text(lambda _clipboard, text: answer(number, text))
        return True

    # A request is a file the test writes: looked for every 20 ms.
    GLib.timeout_add(20, take_request)
    window.show_all()
    entry.grab_focus()
    save(entry)
    Gtk.main()


if __name__ == "__main__":
    main()
