"""The program killed with SIGKILL at random moments while mail flows in and out: nothing that
was acknowledged is lost, nothing partial ever bears a message name."""

import contextlib
import hashlib
import os
import random
import re
import signal
import threading
import time
import unittest

from harness import GatewayTestCase
from mailclient import Pop3Client, SmtpClient, message_lines, serial_of, stored_bytes

KILLS = 60
USER = b"crash"
PASSWORD = b"crash-password"
SPOOL_NAME = re.compile(r"^SMP[0-9A-F]{1,4}\.TMP$")
MESSAGE_NAME = re.compile(r"^SMP[0-9A-F]{1,4}\.crash$")
JOIN_TIMEOUT = 30.0


class Ledger:
    """What the clients were told, shared by the sender and the fetcher threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.next_serial = 1
        self.digests = {}            # serial -> digest of the bytes the store must keep
        self.acknowledged = set()    # answered "250 OK"
        self.delete_sent = set()     # a DELE went out for it
        self.delete_answered = set()

    def new_message(self, size):
        """A serial and the data lines of a new message."""
        with self.lock:
            serial = self.next_serial
            self.next_serial += 1
        lines = message_lines(serial, size)
        with self.lock:
            self.digests[serial] = hashlib.sha256(stored_bytes(lines)).digest()
        return serial, lines

    def is_exactly_sent(self, content):
        """True when `content` is, byte for byte, one whole message that was sent."""
        serial = serial_of(content)
        with self.lock:
            digest = self.digests.get(serial)
        return digest is not None and hashlib.sha256(content).digest() == digest


def message_size(rng):
    # Mostly small, some large enough that a kill often lands inside their DATA.
    return rng.choice((300, 2_000, 20_000, 150_000, 1_500_000))


def send_until_killed(port, ledger, rng, stop):
    # A client error ends the thread: the program was killed under it.
    with contextlib.suppress(OSError, AssertionError):
        while not stop.is_set():
            with contextlib.closing(SmtpClient(port)) as client:
                client.expect(b"HELO crash", b"250 OK\r\n")
                for _ in range(rng.randint(1, 8)):
                    serial, lines = ledger.new_message(message_size(rng))
                    if client.send_message(USER, lines) == b"250 OK\r\n":
                        with ledger.lock:
                            ledger.acknowledged.add(serial)
                client.quit()


def fetch_until_killed(port, ledger, altered, stop):
    with contextlib.suppress(OSError, AssertionError):
        while not stop.is_set():
            with contextlib.closing(Pop3Client(port, USER, PASSWORD)) as client:
                for number in range(1, client.count() + 1):
                    content = client.retrieve(number)
                    if not ledger.is_exactly_sent(content):
                        altered.append((number, content[:80]))
                    serial = serial_of(content)
                    with ledger.lock:
                        ledger.delete_sent.add(serial)
                    client.delete(number)
                    with ledger.lock:
                        ledger.delete_answered.add(serial)
                client.quit()
            time.sleep(0.02)


class CrashSafety(GatewayTestCase):

    def test_sigkill_loses_no_acknowledged_message_and_leaves_nothing_partial(self):
        seed = int(os.environ.get("MAILNOOK_CRASH_SEED", time.time_ns() % 1_000_000))
        rng = random.Random(seed)
        gateway = self.make_gateway()
        gateway.make_store()
        gateway.set_password(USER.decode(), PASSWORD.decode())
        ledger = Ledger()
        altered = []
        for kill in range(KILLS):
            gateway.start()
            stop = threading.Event()
            threads = [
                threading.Thread(target=send_until_killed,
                                 args=(gateway.smtp_port, ledger, random.Random(rng.random()), stop)),
                threading.Thread(target=fetch_until_killed,
                                 args=(gateway.pop3_port, ledger, altered, stop)),
            ]
            for thread in threads:
                thread.start()
            time.sleep(rng.uniform(0.02, 0.6))
            gateway.stop(signal.SIGKILL)
            stop.set()
            for thread in threads:
                thread.join(JOIN_TIMEOUT)
                self.assertFalse(thread.is_alive(), "a client thread did not end")
            with self.subTest(kill=kill, seed=seed):
                self.check_store(gateway, ledger)
        self.assertEqual(altered, [], f"seed {seed}: RETR gave bytes that were never sent")
        self.assertGreater(len(ledger.acknowledged), KILLS, f"seed {seed}: too little mail flowed")
        self.assertGreater(len(ledger.delete_answered), 0, f"seed {seed}: nothing was deleted")
        print(f"crash safety: seed {seed}, {KILLS} kills, {len(ledger.acknowledged)} messages "
              f"acknowledged, {len(ledger.delete_answered)} deletions answered")

    def check_store(self, gateway, ledger):
        in_mail = {}
        for name in gateway.files("Mail"):
            if SPOOL_NAME.match(name):
                continue  # a message that was never acknowledged, or left by the kill
            self.assertRegex(name, MESSAGE_NAME)
            serial = self.complete_serial(ledger, gateway.read("Mail", name), name)
            self.assertNotIn(serial, in_mail, f"{name} and {in_mail.get(serial)} hold one message")
            in_mail[serial] = name
        for name in gateway.files("History"):
            self.assertRegex(name, MESSAGE_NAME)
            self.complete_serial(ledger, gateway.read("History", name), name)

        with ledger.lock:
            lost = ledger.acknowledged - set(in_mail) - ledger.delete_sent
            kept = ledger.delete_answered & set(in_mail)
        self.assertEqual(lost, set(), "acknowledged, never deleted, and not in Mail")
        self.assertEqual(kept, set(), "deletion answered but still in Mail")

    def complete_serial(self, ledger, content, name):
        self.assertTrue(ledger.is_exactly_sent(content),
                        f"{name} is not exactly a message that was sent: {content[:80]!r}, "
                        f"{len(content)} bytes")
        return serial_of(content)


if __name__ == "__main__":
    unittest.main()
