#!/usr/bin/python3
# A Wayland-native GTK 3 text window for the desktop tests: one text entry whose text is written
# to the file given as the first argument after every change (atomically: a temporary file, then
# a rename), and whether the window has the keyboard focus to that name + ".focus" ("1" or "0").
# The title is the second argument.
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def main():
    mirror, title = sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "Kelto Test Entry"

    def save(entry):
        part = mirror + ".part"
        with open(part, "w", encoding="utf-8") as f:
            f.write(entry.get_text())
        os.replace(part, mirror)

    window = Gtk.Window(title=title)
    window.set_default_size(600, 120)
    entry = Gtk.Entry()
    entry.connect("changed", save)
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)

    def focus_changed(*_):
        part = mirror + ".focus.part"
        with open(part, "w", encoding="utf-8") as f:
            f.write("1" if window.is_active() else "0")
        os.replace(part, mirror + ".focus")

    window.connect("notify::is-active", focus_changed)
    window.show_all()
    entry.grab_focus()
    save(entry)
    Gtk.main()


if __name__ == "__main__":
    main()
