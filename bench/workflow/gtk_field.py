#!/usr/bin/python3
"""A GTK 3 window with one text field for the write-back benchmark.

    gtk_field.py entry|view

"entry" is a one-line Gtk.Entry, "view" a wrapping multi-line Gtk.TextView. Prints
"ready WINDOW-ID" once the field has the focus. Reads commands on standard input, one a line:
"set BASE64" puts the text in the field, selects all of it and gives the window the focus,
then answers "set". Whenever the field's text changes it prints "text BASE64".
"""
import base64
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401


def main():
    kind = sys.argv[1] if len(sys.argv) > 1 else "entry"
    window = Gtk.Window(title="Tarnovel GTK field")
    window.set_default_size(640, 240)
    if kind == "view":
        field = Gtk.TextView()
        field.set_wrap_mode(Gtk.WrapMode.WORD)
        buffer = field.get_buffer()

        def text():
            return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)

        def put(value):
            buffer.set_text(value, -1)
            buffer.select_range(buffer.get_start_iter(), buffer.get_end_iter())

        buffer.connect("changed", lambda *_: report(text()))
    else:
        field = Gtk.Entry()

        def text():
            return field.get_text()

        def put(value):
            field.set_text(value)
            field.select_region(0, -1)

        field.connect("changed", lambda *_: report(text()))
    window.add(field)
    window.connect("destroy", Gtk.main_quit)

    quiet = []

    def report(value):
        if not quiet:
            print("text", base64.b64encode(value.encode()).decode(), flush=True)

    def command(source, condition):
        line = sys.stdin.readline()
        if not line:
            Gtk.main_quit()
            return False
        words = line.split()
        if words and words[0] == "set":
            quiet.append(True)
            put(base64.b64decode(words[1]).decode() if len(words) > 1 else "")
            quiet.clear()
            window.present_with_time(GdkX11.x11_get_server_time(window.get_window()))
            field.grab_focus()
            if kind == "entry":
                field.select_region(0, -1)
            print("set", flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    announced = []

    def announce(*_):
        if announced or not field.has_focus():
            return True
        announced.append(True)
        print("ready", window.get_window().get_xid(), flush=True)
        return False

    window.show_all()
    field.grab_focus()
    GLib.timeout_add(20, announce)
    Gtk.main()


if __name__ == "__main__":
    main()
