#!/usr/bin/env python3
# A real accessible application for the AT-SPI reader's live test: one GTK window whose focused widget
# is a password entry. Prints "ready" once the window is shown and the entry has the focus, then runs
# until it is killed. Exits 77 when GTK cannot be loaded (the test is then skipped).
import sys

try:
    import gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import GLib, Gtk
except (ImportError, ValueError):
    sys.exit(77)

if not Gtk.init_check(sys.argv)[0]:
    sys.exit(77)

window = Gtk.Window(title="Brivantale Login")
window.set_default_size(400, 120)
entry = Gtk.Entry()
entry.set_visibility(False)
entry.set_text("not-a-real-secret")
entry.get_accessible().set_name("Wireless key")
window.add(entry)
window.connect("destroy", Gtk.main_quit)
window.show_all()
window.present()
entry.grab_focus()


def report_when_focused():
    if window.is_active() and entry.has_focus():
        print("ready", flush=True)
        return False
    window.present()
    return True


GLib.timeout_add(50, report_when_focused)
Gtk.main()
