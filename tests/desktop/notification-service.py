#!/usr/bin/env python3
"""A stand-in for the desktop's notification service on the session bus: it owns
org.freedesktop.Notifications, writes every Notify call as one JSON line to the record file, and
answers it with a new id (or the replaced one). A second interface lets the test play the user:
EmitAction(id, key) and Close(id) send the signals a real service sends.

    notification-service.py <record file> [--hang]

With --hang it takes the name and never answers a Notify call, as a service that hangs.
"""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
TEST_INTERFACE = "test.NotificationStandIn"


class Service(dbus.service.Object):
    def __init__(self, bus, record, hang):
        super().__init__(bus, PATH)
        self.record, self.hang, self.last_id = record, hang, 0
        self.held = []  # the unanswered calls of a hanging service

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "tests", "1", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, reply, error):
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"app": str(app), "replaces": int(replaces), "icon": str(icon),
                                  "summary": str(summary), "body": str(body),
                                  "actions": [str(a) for a in actions]}) + "\n")
        if self.hang:
            self.held.append((reply, error))
            return
        if replaces == 0:
            self.last_id += 1
            replaces = self.last_id
        reply(dbus.UInt32(replaces))

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, ident):
        self.NotificationClosed(ident, 3)

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, ident, key):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, ident, reason):
        pass

    @dbus.service.method(TEST_INTERFACE, in_signature="us", out_signature="")
    def EmitAction(self, ident, key):
        self.ActionInvoked(ident, key)

    @dbus.service.method(TEST_INTERFACE, in_signature="u", out_signature="")
    def Close(self, ident):
        self.NotificationClosed(ident, 2)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus, sys.argv[1], "--hang" in sys.argv[2:])
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    GLib.MainLoop().run()
    del name, service


if __name__ == "__main__":
    main()
