#!/usr/bin/python3
"""A GTK 3 window for the capture tests: one entry holding TEXT, focused, its window active.

    capture_gtk_target.py TEXT [--read-only]

Prints "ready WINDOW-ID" once the window is mapped and the entry has the focus, then runs
until it is killed. Ctrl+C in the entry copies its selection, as GTK does by itself.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401


def main():
    text = sys.argv[1] if len(sys.argv) > 1 else ""
    window = Gtk.Window(title="Tarnovel GTK target")
    window.set_default_size(420, 120)
    entry = Gtk.Entry()
    entry.set_text(text)
    entry.set_editable("--read-only" not in sys.argv)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    box.pack_start(entry, False, False, 6)
    window.add(box)
    window.connect("destroy", Gtk.main_quit)
    announced = []

    def announce(*_):
        if announced or not entry.has_focus():
            return True
        announced.append(True)
        # No selection at first: the test selects with the keyboard.
        entry.select_region(0, 0)
        print("ready", window.get_window().get_xid(), flush=True)
        return False

    window.show_all()
    entry.grab_focus()
    window.present()
    GLib.timeout_add(50, announce)
    Gtk.main()


if __name__ == "__main__":
    main()
