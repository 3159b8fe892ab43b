"""Real POP3 clients fetch and delete messages from the built program, byte-exact; and one round
trip from real SMTP senders through the program to a POP3 client."""

import poplib
import smtplib
import unittest

from harness import HOST, SOCKET_TIMEOUT, GatewayTestCase, crlf_lines, require_tool
from maildrop import PASSWORD, USER, assert_archived, fetchmail_all, seed

# Three stored messages, oldest first; the second holds the lines a server must dot-stuff.
MESSAGES = [
    crlf_lines(b"From: a@example.org", b"Subject: first", b"", b"one"),
    crlf_lines(b"From: b@example.org", b"Subject: dots", b"", b".", b"..", b".x", b"",
               b"...", b"end"),
    crlf_lines(b"From: c@example.org", b"Subject: third", b"", b"three", b"  indented"),
]


class RealClients(GatewayTestCase):

    def setUp(self):
        self.gateway = self.make_gateway()
        self.names = seed(self.gateway, MESSAGES)
        self.gateway.start()

    def assert_archived(self):
        assert_archived(self, self.gateway, self.names, MESSAGES)

    def test_poplib(self):
        client = poplib.POP3(HOST, self.gateway.pop3_port, timeout=SOCKET_TIMEOUT)
        try:
            client.user(USER)
            client.pass_(PASSWORD)
            self.assertEqual(client.stat(), (3, sum(map(len, MESSAGES))))
            _, listing, _ = client.list()
            self.assertEqual(listing, [f"{number} {len(content)}".encode()
                                       for number, content in enumerate(MESSAGES, start=1)])
            for number, content in enumerate(MESSAGES, start=1):
                with self.subTest(message=number):
                    # poplib removes the stuffed dots and the line ends.
                    _, lines, _ = client.retr(number)
                    self.assertEqual(crlf_lines(*lines), content)
            for number in range(1, len(MESSAGES) + 1):
                self.assertTrue(client.dele(number).startswith(b"+OK"))
            self.assertEqual(client.stat(), (0, 0))
        finally:
            client.quit()
        self.assert_archived()

    def test_curl(self):
        curl = require_tool("curl")
        url = f"pop3://{HOST}:{self.gateway.pop3_port}"
        login = ["--silent", "--show-error", "--max-time", "60", "--user", f"{USER}:{PASSWORD}"]
        for number, content in enumerate(MESSAGES, start=1):
            with self.subTest(message=number):
                fetched = self.run_client([curl, *login, f"{url}/{number}"]).stdout
                self.assertEqual(fetched, content)
            # curl leaves without QUIT: wait until the service has noticed.
            self.gateway.wait_serving("pop3")
        # Each curl run is a session of its own, so delete from the last number down.
        for number in range(len(MESSAGES), 0, -1):
            self.run_client([curl, *login, "--request", "DELE", "--head", f"{url}/{number}"])
            self.gateway.wait_serving("pop3")
        self.assert_archived()

    def test_fetchmail(self):
        fetchmail = require_tool("fetchmail")
        self.assertEqual(fetchmail_all(self, fetchmail, "POP3", self.gateway.pop3_port), MESSAGES)
        self.gateway.wait_serving("pop3")
        self.assert_archived()


class RoundTrip(GatewayTestCase):

    def test_sent_messages_are_fetched_byte_for_byte(self):
        gateway = self.make_gateway()
        gateway.make_store()
        gateway.set_password("carol", PASSWORD)
        gateway.start()
        # Lines of every length from 0 to 60 that start with up to three dots: their starts fall
        # on every offset of the blocks in which the program reads and sends.
        long_body = "".join("." * (i % 4) + "x" * (i % 61) + "\n" for i in range(40000))
        sent = [
            "Subject: plain\n\nhello\n",
            "Subject: dots\n\n.\n..\n.hidden\n\nend\n",
            "Subject: empty body\n\n",
            "Subject: long\n\n" + long_body,
        ]
        with smtplib.SMTP(HOST, gateway.smtp_port, timeout=SOCKET_TIMEOUT) as client:
            for message in sent:
                self.assertEqual(client.sendmail("a@example.org", ["carol@example.com"], message),
                                 {})
        gateway.wait_serving("smtp")

        client = poplib.POP3(HOST, gateway.pop3_port, timeout=SOCKET_TIMEOUT)
        try:
            client.user("carol")
            client.pass_(PASSWORD)
            count, _ = client.stat()
            self.assertEqual(count, len(sent))
            fetched = [crlf_lines(*client.retr(number)[1]) for number in range(1, count + 1)]
            for number in range(1, count + 1):
                client.dele(number)
        finally:
            client.quit()
        # Saved within the same instant, the messages may come in either order.
        self.assertEqual(len(fetched), len(sent))
        for message in sent:
            expected = message.replace("\n", "\r\n").encode("ascii")
            self.assertTrue(expected in fetched,
                            f"{len(expected)} bytes beginning {expected[:40]!r} not fetched intact")
        self.assertEqual(gateway.files("Mail"), [])
        self.assertEqual(len(gateway.files("History")), len(sent))


if __name__ == "__main__":
    unittest.main()
