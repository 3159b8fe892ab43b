"""Password guessing against the running program: wrong passwords are answered after a pause
that grows, the third ends the connection, a user without a password is refused as slowly as
one with, and the other service is served all the while."""

import sys
import time
import unittest

from harness import POP3_GREETING, SMTP_GREETING, GatewayTestCase, greeted_connection

# The program answers the n-th wrong password of a connection after n times 2 s. Its desktop
# timers may fire a little early (Qt's coarse timers allow 5%).
PAUSE = 2.0
EARLY = 0.9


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
        self.assertLess(time.monotonic() - started, 1.0)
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
        print(f"\nwrong passwords answered after {answers[1]:.2f}s, {answers[2]:.2f}s and "
              f"(unknown user) {answers[4]:.2f}s: {3 / answers[4]:.2f} guesses/s on one connection",
              file=sys.stderr)
        self.assertEqual(gateway.stop(), 0)


if __name__ == "__main__":
    unittest.main()
