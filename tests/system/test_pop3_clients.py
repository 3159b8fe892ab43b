"""Real POP3 clients fetch and delete messages from the built program, byte-exact; and one round
trip from real SMTP senders through the program to a POP3 client."""

import os
import poplib
import smtplib
import unittest

from harness import HOST, SOCKET_TIMEOUT, GatewayTestCase, crlf_lines, require_tool

USER = "sales"
PASSWORD = "s3cret-Pw 7"

# Three stored messages, oldest first; the second holds the lines a server must dot-stuff.
MESSAGES = [
    crlf_lines(b"From: a@example.org", b"Subject: first", b"", b"one"),
    crlf_lines(b"From: b@example.org", b"Subject: dots", b"", b".", b"..", b".x", b"",
               b"...", b"end"),
    crlf_lines(b"From: c@example.org", b"Subject: third", b"", b"three", b"  indented"),
]
# Another user's message, which a session of USER must neither see nor delete.
OTHER_MESSAGE = crlf_lines(b"Subject: not for sales", b"", b"private")


class RealClients(GatewayTestCase):

    def setUp(self):
        self.gateway = self.make_gateway()
        self.names = self.gateway.place_messages(USER, MESSAGES)
        with open(self.gateway.path("Mail", "SMPFFF0.bob"), "wb") as file:
            file.write(OTHER_MESSAGE)
        self.gateway.set_password(USER, PASSWORD)
        self.gateway.start()

    def assert_archived(self):
        """The three messages left Mail for History intact; the other user's stays."""
        self.assertEqual(self.gateway.files("Mail"), ["SMPFFF0.bob"])
        self.assertEqual(self.gateway.files("History"), sorted(self.names))
        for name, content in zip(self.names, MESSAGES):
            self.assertEqual(self.gateway.read("History", name), content, name)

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
        delivered = os.path.join(self.gateway.root, "delivered")
        os.mkdir(delivered)
        # The delivery agent numbers the files in the order fetchmail hands the messages over.
        agent = f"/bin/sh -c 'cat > {delivered}/$(ls {delivered} | wc -l)'"
        rc_file = os.path.join(self.gateway.root, "fetchmailrc")
        with open(rc_file, "w") as file:
            file.write(f'poll {HOST} with protocol POP3 port {self.gateway.pop3_port}'
                       f' auth password timeout {int(SOCKET_TIMEOUT)}\n'
                       f'  user "{USER}" there with password "{PASSWORD}" is "{USER}" here\n'
                       f'  options fetchall no keep no rewrite no stripcr sslproto ""\n'
                       f'  mda "{agent}"\n')
        os.chmod(rc_file, 0o600)  # fetchmail refuses a readable rc file
        # --invisible: no Received header of fetchmail's own, so the bytes stay comparable.
        # A private lock file, or fetchmail runs of parallel tests refuse one another.
        self.run_client([fetchmail, "--fetchmailrc", rc_file, "--nosyslog", "--invisible",
                         "--idfile", os.path.join(self.gateway.root, "fetchids"),
                         "--pidfile", os.path.join(self.gateway.root, "fetchmail.pid")],
                        env=self.gateway.environment())
        fetched = []
        for index in range(len(os.listdir(delivered))):
            with open(os.path.join(delivered, str(index)), "rb") as file:
                fetched.append(file.read())
        self.assertEqual(fetched, MESSAGES)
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
