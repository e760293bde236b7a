#!/usr/bin/python3
"""GTK 3 clients for the capture tests.

    capture_gtk_target.py TEXT [--read-only]
        A window with one entry holding TEXT, focused, its window active. Prints
        "ready WINDOW-ID" once the entry has the focus, then "text NEW-TEXT" whenever the
        entry's text changes. Ctrl+C in the entry copies its selection, as GTK does by
        itself.
    capture_gtk_target.py --manager TEXT
        A clipboard manager: whenever the clipboard is left without an owner it puts TEXT
        back. Prints "ready".
    capture_gtk_target.py --image WIDTH HEIGHT
        Puts a photo-like image (noise over a gradient, which compresses badly) of that size
        on the clipboard, as GTK offers an image: in every format it can encode. Prints
        "ready" once it owns the clipboard.

Both run until they are killed.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401


def manager(text):
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)

    def changed(board, event):
        if event.owner is None:
            board.set_text(text, -1)

    clipboard.connect("owner-change", changed)
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    Gtk.main()


def image_owner(width, height):
    import random

    from gi.repository import GdkPixbuf

    rng = random.Random(27)
    row = bytearray()
    pixels = bytearray()
    for y in range(height):
        # One row of noise, shifted and tinted per line: no two rows alike, cheap to make.
        if not row:
            row = bytearray(rng.getrandbits(8) for _ in range(width * 3))
        shift = (y * 7) % len(row)
        tint = (y * 255) // max(1, height - 1)
        line = row[shift:] + row[:shift]
        line[0::3] = bytes((b + tint) & 0xFF for b in line[0::3])
        pixels += line
    pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(pixels)), GdkPixbuf.Colorspace.RGB, False, 8,
                                             width, height, width * 3)
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    clipboard.set_image(pixbuf)
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    Gtk.main()


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--manager":
        manager(sys.argv[2])
        return
    if len(sys.argv) > 3 and sys.argv[1] == "--image":
        image_owner(int(sys.argv[2]), int(sys.argv[3]))
        return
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

    entry.connect("changed", lambda changed: print("text", changed.get_text(), flush=True))
    window.show_all()
    entry.grab_focus()
    window.present()
    GLib.timeout_add(50, announce)
    Gtk.main()


if __name__ == "__main__":
    main()
