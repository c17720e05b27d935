#!/usr/bin/python3
"""A stand-in for the desktop portal's settings on a private session bus, for the tests.

Owns org.freedesktop.portal.Desktop on the bus named by DBUS_SESSION_BUS_ADDRESS and
exports org.freedesktop.portal.Settings at /org/freedesktop/portal/desktop, answering
"color-scheme" of "org.freedesktop.appearance" with COLOR_SCHEME (a uint32; Read wraps
it in a variant as the portal does) and anything else with the portal's NotFound error.
Prints READY once the name is owned.

Usage: fake_portal.py COLOR_SCHEME
"""

import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"


class NotFound(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.portal.Error.NotFound"


class Settings(dbus.service.Object):
    def __init__(self, bus, scheme):
        super().__init__(bus, PATH)
        self.scheme = scheme

    def value(self, namespace, key):
        if namespace == "org.freedesktop.appearance" and key == "color-scheme":
            return dbus.UInt32(self.scheme)
        raise NotFound("Requested setting not found")

    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        value = self.value(namespace, key)
        return dbus.UInt32(value, variant_level=1)

    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        return self.value(namespace, key)


def main():
    scheme = int(sys.argv[1])
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus)
    settings = Settings(bus, scheme)
    loop = GLib.MainLoop()
    signal.signal(signal.SIGTERM, lambda *_: loop.quit())
    print("READY", flush=True)
    loop.run()
    del name, settings


if __name__ == "__main__":
    main()
