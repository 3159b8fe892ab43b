"""Minimal SMTP and POP3 clients for driving the running program, and the messages they carry.

Every socket operation is bounded by the harness's socket timeout. A message is identified by a
serial number in its first line, so a file found in the store can be matched with what was sent.
"""

import os
import re

from harness import SMTP_GREETING, POP3_GREETING, connect

SERIAL_LINE = re.compile(rb"^X-Serial: (\d+)\r\n")


def message_lines(serial, size=None):
    """The data lines of message `serial`: its serial first, then lines (some starting with
    dots, to exercise stuffing) up to about `size` bytes. The same serial always gives the same
    lines."""
    if size is None:
        size = 200 + (serial * 7919) % 12000
    lines = [b"X-Serial: %d" % serial, b"Subject: message %d" % serial, b""]
    total = sum(len(line) + 2 for line in lines)
    index = 0
    while total < size:
        if index % 9 == 4:
            line = b"." * (1 + index % 3) + b" dotted line %d" % index
        else:
            line = b"line %d of message %d: " % (index, serial) + b"x" * (index % 61)
        lines.append(line)
        total += len(line) + 2
        index += 1
    return lines


def stored_bytes(lines):
    """What the store keeps for these data lines: each one followed by CR LF."""
    return b"".join(line + b"\r\n" for line in lines)


def serial_of(content):
    match = SERIAL_LINE.match(content)
    return int(match.group(1)) if match else None


def stuffed(lines):
    """The DATA body on the wire: dot-stuffed lines and the terminating dot line."""
    return b"".join((b"." + line if line.startswith(b".") else line) + b"\r\n"
                    for line in lines) + b".\r\n"


class ProtocolError(AssertionError):
    pass


class Connection:
    """A connection read through a buffer, so that a reply is never taken with the start of
    the next one."""

    def __init__(self, port):
        self.sock = connect(port)
        self.buffer = bytearray()

    def read_until(self, terminator, limit=1 << 20):
        """Up to and including the first terminator; ProtocolError when the peer closes first
        or more than `limit` bytes come without it."""
        searched = 0
        while True:
            end = self.buffer.find(terminator, searched)
            if end >= 0:
                end += len(terminator)
                data = bytes(self.buffer[:end])
                del self.buffer[:end]
                return data
            searched = max(0, len(self.buffer) - len(terminator) + 1)
            if len(self.buffer) > limit:
                raise ProtocolError(f"no {terminator!r} in {len(self.buffer)} bytes")
            self.receive()

    def receive(self):
        chunk = self.sock.recv(1 << 16)
        if not chunk:
            raise ProtocolError(f"closed after {bytes(self.buffer[:200])!r}")
        self.buffer += chunk

    def line(self):
        return self.read_until(b"\r\n")

    def command(self, line):
        self.sock.sendall(line + b"\r\n")
        return self.line()

    def expect(self, line, reply):
        got = self.command(line)
        if got != reply:
            raise ProtocolError(f"{line!r} answered {got!r}, expected {reply!r}")

    def close(self):
        self.sock.close()


class SmtpClient(Connection):
    def __init__(self, port):
        super().__init__(port)
        try:
            greeting = self.line()
        except Exception:
            self.sock.close()
            raise
        if greeting != SMTP_GREETING:
            self.sock.close()
            raise ProtocolError(f"SMTP greeting {greeting!r}")

    def send_message(self, recipient, lines):
        """Sends one message; returns the reply to its terminating dot line."""
        self.expect(b"MAIL FROM:<sender@example.org>", b"250 OK\r\n")
        self.expect(b"RCPT TO:<" + recipient + b"@example.org>", b"250 OK\r\n")
        self.expect(b"DATA", b"354 \r\n")
        self.sock.sendall(stuffed(lines))
        return self.line()

    def quit(self):
        with self.sock:
            self.expect(b"QUIT", b"221 Closing\r\n")


def unstuff(body):
    """The message bytes of a multi-line reply body (without its status line and dot line)."""
    lines = body.split(b"\r\n")
    return b"\r\n".join(line[1:] if line.startswith(b".") else line for line in lines)


class Pop3Client(Connection):
    def __init__(self, port, user, password):
        super().__init__(port)
        try:
            greeting = self.line()
            if greeting != POP3_GREETING:
                raise ProtocolError(f"POP3 greeting {greeting!r}")
            self.expect(b"USER " + user, b"+OK\r\n")
            self.expect(b"PASS " + password, b"+OK\r\n")
        except Exception:
            self.sock.close()  # a refused login must not keep the service busy
            raise

    def multiline(self, line, limit=1 << 27):
        status = self.command(line)
        if not status.startswith(b"+OK"):
            raise ProtocolError(f"{line!r} answered {status!r}")
        while len(self.buffer) < 3:
            self.receive()
        if self.buffer.startswith(b".\r\n"):
            del self.buffer[:3]
            return b""
        # The body ends with CR LF, so the dot line always follows one.
        return self.read_until(b"\r\n.\r\n", limit=limit)[:-3]

    def count(self):
        reply = self.command(b"STAT")
        match = re.match(rb"\+OK (\d+) \d+\r\n$", reply)
        if not match:
            raise ProtocolError(f"STAT answered {reply!r}")
        return int(match.group(1))

    def unique_ids(self):
        """Message number -> file name, for every message of the session."""
        ids = {}
        for entry in self.multiline(b"UIDL").split(b"\r\n"):
            if entry:
                number, name = entry.split(b" ", 1)
                ids[int(number)] = name.decode("latin-1")
        return ids

    def retrieve(self, number):
        return unstuff(self.multiline(b"RETR %d" % number))

    def delete(self, number):
        self.expect(b"DELE %d" % number, b"+OK\r\n")

    def quit(self):
        with self.sock:
            self.expect(b"QUIT", b"+OK\r\n")


def process_figures(pid):
    """(resident KiB, open descriptors) of a running process."""
    rss = 0
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


def open_descriptors(pid):
    """What each open descriptor of a process refers to, by number."""
    fds = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            fds[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:  # closed while we looked
            pass
    return fds
