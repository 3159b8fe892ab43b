"""The program killed with SIGKILL while IMAP clients APPEND, MOVE, EXPUNGE and COPY: after the
restart every message is in exactly one of INBOX and Trash (or, appended, in Kept), each one the
server acknowledged where it said with the UID it gave, every acknowledged copy in Kept under the
UID COPYUID told, and a message that stayed where it was keeps its UID."""

import imaplib
import random
import re
import signal
import sys
import threading
import time

from harness import HOST, SOCKET_TIMEOUT, GatewayTestCase, crlf_lines
from test_imap_clients import wait_greeting

USER = "crash"
PASSWORD = "crash-password"
ROUNDS = 16
CHANGES = 12  # messages of INBOX a worker moves, copies or expunges in one round
FIRST = 100  # messages in INBOX at the start, enough for every round of moves and expunges
BOXES = ("INBOX", "Trash", "Kept")
SERIAL = re.compile(rb"Serial: (\d+)")
# A worker that is still not acknowledged after this long has hit its own socket timeouts.
PROGRESS_TIMEOUT = SOCKET_TIMEOUT * 6


def message(serial):
    return crlf_lines(b"Subject: crash", b"Serial: %d" % serial, b"", b"x" * (serial * 997 % 40_000))


class Acknowledged:
    """Where the server said each message is now, by serial: (mailbox, UID)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.places = {}
        self.copies = set()  # (serial, UID in Kept)

    def note(self, kind, serial, box, uid):
        with self.lock:
            if kind == "copy":
                self.copies.add((serial, uid))
            else:
                self.places[serial] = (box, uid)


class Progress:
    """How far one worker has come, for the kill to follow it rather than the clock: a loaded
    machine may take longer to log in than an idle one takes for all the changes."""

    def __init__(self, acknowledged):
        self.acknowledged = acknowledged
        self.changed = threading.Condition()
        self.began = None  # when the first change was sent
        self.times = []  # when each change was acknowledged
        self.ended = False

    def begin(self):
        with self.changed:
            self.began = time.monotonic()

    def note(self, kind, serial, box, uid):
        self.acknowledged.note(kind, serial, box, uid)
        with self.changed:
            self.times.append(time.monotonic())
            self.changed.notify_all()

    def end(self):
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def wait_for(self, changes):
        """Until `changes` changes are acknowledged or the worker has ended, bounded; returns how
        many were acknowledged and how long one took on average."""
        with self.changed:
            self.changed.wait_for(lambda: len(self.times) >= changes or self.ended, PROGRESS_TIMEOUT)
            done = min(len(self.times), changes)
            return done, (self.times[done - 1] - self.began) / done if done else 0.0


def work(port, kind, serials, progress, next_serial):
    """One client doing `kind` until the program dies under it."""
    client = None
    try:
        client = imaplib.IMAP4(HOST, port, timeout=SOCKET_TIMEOUT)
        client.login(USER, PASSWORD)
        if kind == "append":
            progress.begin()
            for serial in range(next_serial, next_serial + 200):
                status, data = client.append("Kept", None, None, message(serial))
                found = re.search(rb"APPENDUID \d+ (\d+)", data[0])
                if status == "OK" and found:
                    progress.note(kind, serial, "Kept", int(found.group(1)))
            return
        client.select("INBOX")
        progress.begin()
        for serial, uid in serials:
            if kind == "move":
                status, _ = client.uid("MOVE", str(uid), "Trash")
                # imaplib keeps the code of the untagged OK that MOVE sends first.
                copied = client.response("COPYUID")[1]
                found = copied and copied[-1] and re.search(rb"\d+ \d+ (\d+)", copied[-1])
                if status == "OK" and found:
                    progress.note(kind, serial, "Trash", int(found.group(1)))
            elif kind == "copy":
                status, _ = client.uid("COPY", str(uid), "Kept")
                copied = client.response("COPYUID")[1]  # from the tagged OK
                found = copied and copied[-1] and re.search(rb"\d+ \d+ (\d+)", copied[-1])
                if status == "OK" and found:
                    progress.note(kind, serial, "Kept", int(found.group(1)))
            else:
                client.uid("STORE", str(uid), "+FLAGS", "(\\Deleted)")
                status, _ = client.uid("EXPUNGE", str(uid))
                if status == "OK":
                    # An expunged message of INBOX is in Trash (History), under a UID of Trash.
                    progress.note(kind, serial, "Trash", None)
    except (OSError, imaplib.IMAP4.error, EOFError):
        pass
    finally:
        progress.end()
        if client is not None:
            client.shutdown()


class ImapKills(GatewayTestCase):

    def setUp(self):
        self.gateway = self.make_gateway()
        self.gateway.place_messages(USER, [message(serial) for serial in range(1, FIRST + 1)])
        self.gateway.set_password(USER, PASSWORD)
        self.start()
        client = self.login()
        client.create("Kept")
        client.logout()

    def start(self):
        self.gateway.start()
        wait_greeting(self.gateway.imap_port)

    def login(self):
        client = imaplib.IMAP4(HOST, self.gateway.imap_port, timeout=SOCKET_TIMEOUT)
        client.login(USER, PASSWORD)
        return client

    def places(self):
        """serial -> list of (mailbox, UID) where a message of that serial is, byte-exact."""
        client = self.login()
        found = {}
        for box in BOXES:
            client.select(box, readonly=True)
            _, data = client.uid("FETCH", "1:*", "(UID BODY.PEEK[])")
            for item in data:
                if isinstance(item, tuple):
                    uid = int(re.search(rb"UID (\d+)", item[0]).group(1))
                    serial = int(SERIAL.search(item[1]).group(1))
                    self.assertEqual(item[1], message(serial), f"{box} UID {uid}")
                    found.setdefault(serial, []).append((box, uid))
        client.logout()
        return found

    def test_acknowledged_appends_moves_expunges_and_copies_survive_kills(self):
        rng = random.Random(7)
        acknowledged = Acknowledged()
        before = self.places()
        next_serial = FIRST + 1
        in_flight = 0
        for round_number in range(ROUNDS):
            kind = ("append", "move", "copy", "expunge")[round_number % 4]
            in_inbox = sorted((serial, uid) for serial, where in before.items() for box, uid in where if box == "INBOX")
            progress = Progress(acknowledged)
            worker = threading.Thread(target=work, args=(self.gateway.imap_port, kind, in_inbox[:CHANGES],
                                                         progress, next_serial))
            next_serial += 200
            worker.start()
            # The kill lands after a few acknowledged changes, a random part of one change's time
            # into the next.
            changes = rng.randint(1, 4)
            done, each = progress.wait_for(changes)
            self.assertEqual(done, changes, f"round {round_number}: {done} of {changes} {kind} changes acknowledged")
            time.sleep(rng.uniform(0, each))
            in_flight += not progress.ended
            self.gateway.stop(signal.SIGKILL)
            worker.join(SOCKET_TIMEOUT * 2)
            self.assertFalse(worker.is_alive())
            self.start()
            after = self.places()
            with self.subTest(round=round_number, kind=kind):
                for serial, where in after.items():
                    self.assertEqual(len(self.originals(serial, where)), 1, f"message {serial} is in {where}")
                for serial in before:
                    self.assertIn(serial, after, f"message {serial} was lost")
                for serial, (box, uid) in acknowledged.places.items():
                    self.assertIn(serial, after, f"acknowledged message {serial} was lost")
                    self.assertEqual(self.originals(serial, after[serial])[0][0], box, serial)
                    if uid is not None:
                        self.assertEqual(self.originals(serial, after[serial])[0][1], uid, serial)
                for serial, uid in acknowledged.copies:
                    self.assertIn(("Kept", uid), after.get(serial, []), f"acknowledged copy of {serial} was lost")
                for serial, where in after.items():
                    if serial not in before:
                        continue
                    was, now = self.originals(serial, before[serial]), self.originals(serial, where)
                    if was[0][0] == now[0][0]:
                        self.assertEqual(was, now, f"message {serial} kept its mailbox, not its UID")
                    copies = set(before[serial]) - set(was)
                    self.assertLessEqual(copies, set(where), f"a copy of message {serial} was lost")
            before = after
        print(f"\n{in_flight} of {ROUNDS} kills landed while the worker was at its changes", file=sys.stderr)

    @staticmethod
    def originals(serial, where):
        """The places of the message itself, its copies in Kept aside."""
        return [place for place in where if serial > FIRST or place[0] != "Kept"]
