#!/usr/bin/python3
"""A stand-in for the desktop's notification server on a private session bus, for the tests.

Owns org.freedesktop.Notifications on the bus named by DBUS_SESSION_BUS_ADDRESS and
exports the interface of the same name at /org/freedesktop/Notifications. Every Notify
call is appended to CALLS_FILE as one JSON object (app_name, summary, body, app_icon,
expire_timeout) on a line of its own before it is answered. Prints READY once the name
is owned.

Usage: fake_notifications.py CALLS_FILE
"""

import json
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, calls_file):
        super().__init__(bus, PATH)
        self.calls_file = calls_file
        self.last_id = 0

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        with open(self.calls_file, "a", encoding="utf-8") as f:
            f.write(json.dumps({"app_name": str(app_name), "app_icon": str(app_icon),
                                "summary": str(summary), "body": str(body),
                                "expire_timeout": int(expire_timeout)}) + "\n")
        self.last_id += 1
        return dbus.UInt32(self.last_id)

    @dbus.service.method(INTERFACE, out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(INTERFACE, out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "tests", "1", "1.2")


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Notifications(bus, sys.argv[1])
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("READY", flush=True)
    loop.run()
    del server, name
    return 0


if __name__ == "__main__":
    sys.exit(main())
