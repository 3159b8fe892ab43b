"""Ports the tests running in parallel hand out to the programs they start. A probe bind only
says a port is free now: another test may pick the same one before either program has bound it.
So a test also reserves each port it picks by binding an abstract Unix socket named after it,
which no other process can bind while this one lives; tests/support/FreePort.cpp uses the same
names. The kernel lets go of the name when the process ends, however it ends."""

import socket

_held = []  # open for the life of the process; not inherited by the programs it starts


def reserve(port):
    """True when this process now holds port's reservation; False when another process does."""
    holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        holder.bind(f"\0mailnook-test-port-{port}")
    except OSError:
        holder.close()
        return False
    _held.append(holder)
    return True
