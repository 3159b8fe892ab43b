"""Password guessing against the running program: wrong passwords are answered after a pause
that grows, the third ends the connection, a user without a password is refused as slowly as
one with, the other service is served all the while, and a new connection for each guess over
both address families guesses no faster."""

import os
import socket
import sys
import time
import unittest

from harness import POP3_GREETING, SMTP_GREETING, GatewayTestCase, greeted_connection, read_until

# The program answers the n-th wrong password of a connection after n times 2 s. Its desktop
# timers may fire a little early (Qt's coarse timers allow 5%).
PAUSE = 2.0
EARLY = 0.9
# How long the guessing across connections goes on.
GUESSING = int(os.environ.get("GUESSING", "60"))


class PasswordGuessing(GatewayTestCase):

    def test_guesses_sent_ahead_are_answered_slowly_and_the_third_ends_the_connection(self):
        gateway = self.make_gateway()
        gateway.make_store()
        gateway.set_password("sales", "secret")
        gateway.start()

        guesser = greeted_connection(gateway.pop3_port, POP3_GREETING)
        self.addCleanup(guesser.close)
        guesser.settimeout(30)
        started = time.monotonic()
        guesser.sendall(b"USER sales\r\nPASS a\r\nPASS b\r\nUSER nobody\r\nPASS c\r\nNOOP\r\n")

        # The other service does not wait for the pauses.
        sender = greeted_connection(gateway.smtp_port, SMTP_GREETING, deadline=1.0)
        greeted = time.monotonic() - started
        self.assertLess(greeted, 1.0)
        sender.close()

        answers = []
        lines = guesser.makefile("rb")
        for expected, not_before in ((b"+OK\r\n", 0), (b"-ERR\r\n", PAUSE), (b"-ERR\r\n", 3 * PAUSE),
                                     (b"+OK\r\n", 3 * PAUSE), (b"-ERR\r\n", 6 * PAUSE)):
            self.assertEqual(lines.readline(), expected)
            answered = time.monotonic() - started
            answers.append(answered)
            self.assertGreaterEqual(answered, EARLY * not_before, expected)
        self.assertEqual(lines.read(), b"", "the connection stays open after three wrong passwords")
        print(f"\nSMTP greeted after {greeted:.3f}s; "
              f"wrong passwords answered after {answers[1]:.2f}s, {answers[2]:.2f}s and "
              f"(unknown user) {answers[4]:.2f}s: {3 / answers[4]:.2f} guesses/s on one connection",
              file=sys.stderr)
        self.assertEqual(gateway.stop(), 0)

    def test_a_connection_per_guess_over_both_families_keeps_to_one_guess_in_four_seconds(self):
        gateway = self.make_gateway(listen_address="")
        gateway.make_store()
        gateway.set_password("sales", "secret")
        gateway.set_password("boss", "secret")
        gateway.start()
        families = ["127.0.0.1"] + (["::1"] if socket.has_ipv6 and ipv6_loopback() else [])

        started = time.monotonic()
        guesses = 0
        while time.monotonic() - started < GUESSING:
            host = families[guesses % len(families)]
            guesser = greeted_connection_to(host, gateway.pop3_port)
            # Its own buffered reader would keep the socket open after the close.
            with guesser:
                guesser.settimeout(120)
                guesser.sendall(b"USER sales\r\nPASS guess%d\r\n" % guesses)
                self.assertEqual(read_until(guesser, b"-ERR\r\n"), b"+OK\r\n-ERR\r\n")
            guesses += 1
        elapsed = time.monotonic() - started
        rate = guesses / elapsed
        print(f"\n{guesses} guesses in {elapsed:.1f}s over {', '.join(families)}, a connection each: "
              f"{rate:.2f} guesses/s", file=sys.stderr)
        self.assertLessEqual(rate, 0.25)

        # A user nobody guesses at, from another address, is let in at once all the same.
        user = greeted_connection_to("127.0.0.1", gateway.pop3_port, source="127.0.0.2")
        with user:
            user.sendall(b"USER boss\r\n")
            self.assertEqual(read_until(user, b"\r\n"), b"+OK\r\n")
            asked = time.monotonic()
            user.sendall(b"PASS secret\r\n")
            self.assertEqual(read_until(user, b"\r\n"), b"+OK\r\n")
            self.assertLess(time.monotonic() - asked, PAUSE)
        self.assertEqual(gateway.stop(), 0)


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


def greeted_connection_to(host, port, source=None, deadline=30):
    """A POP3 connection to `host` that the service has greeted, retried while it is busy."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            sock = socket.create_connection((host, port), timeout=30,
                                            source_address=(source, 0) if source else None)
        except OSError:
            time.sleep(0.05)
            continue
        if read_until(sock, b"\r\n") == POP3_GREETING:
            return sock
        sock.close()
        time.sleep(0.05)
    raise AssertionError(f"{host} port {port} never greeted")


if __name__ == "__main__":
    unittest.main()
