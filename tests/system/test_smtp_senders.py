"""Real SMTP senders deliver to the built program; each message must arrive byte-exact in Mail."""

import os
import poplib
import re
import smtplib
import unittest

from harness import HOST, SOCKET_TIMEOUT, GatewayTestCase, crlf_lines, require_tool

# Lines a sender must dot-stuff and the receiver unstuff, among ordinary ones.
MESSAGE_LINES = [
    b"From: sender@example.org",
    b"To: sales@example.com",
    b"Subject: dots and spaces",
    b"",
    b".leading dot",
    b"..two dots",
    b".",
    b"...",
    b". dot and space",
    b" .space then dot",
    b"",
    b"trailing spaces   ",
    b"last line",
]


class RealSenders(GatewayTestCase):

    def setUp(self):
        self.gateway = self.make_gateway()
        self.gateway.make_store()
        self.gateway.start()
        self.message_file = os.path.join(self.gateway.root, "message.txt")

    def write_message(self, line_end, final_end):
        with open(self.message_file, "wb") as file:
            file.write(line_end.join(MESSAGE_LINES) + final_end)

    def assert_stored(self, recipients):
        """Each recipient has exactly one message file in Mail, holding the data lines with CR LF,
        and no spool file is left behind."""
        self.gateway.wait_serving("smtp")  # the sender has left and the service is free again
        names = self.gateway.files("Mail")
        expected = crlf_lines(*MESSAGE_LINES)
        self.assertEqual(len(names), len(recipients), names)
        for recipient in recipients:
            pattern = re.compile(r"SMP[0-9A-F]{1,4}\." + re.escape(recipient))
            matching = [name for name in names if pattern.fullmatch(name)]
            self.assertEqual(len(matching), 1, f"{recipient}: {names}")
            self.assertEqual(self.gateway.read("Mail", matching[0]), expected, matching[0])

    def test_swaks(self):
        swaks = require_tool("swaks")
        # No final newline: swaks ends the data with its own CR LF, a final LF would add a line.
        self.write_message(b"\n", b"")
        self.run_client([swaks, "--server", HOST, "--port", str(self.gateway.smtp_port),
                         "--from", "sender@example.org", "--to", "sales@example.com",
                         "--timeout", str(int(SOCKET_TIMEOUT)), "--data", f"@{self.message_file}"])
        self.assert_stored(["sales"])

    def test_curl(self):
        curl = require_tool("curl")
        # curl sends the upload as it is, so the file carries its CR LF line ends.
        self.write_message(b"\r\n", b"\r\n")
        self.run_client([curl, "--silent", "--show-error", "--max-time", "60",
                         f"smtp://{HOST}:{self.gateway.smtp_port}",
                         "--mail-from", "sender@example.org", "--mail-rcpt", "Joe.Smith@example.com",
                         "--upload-file", self.message_file])
        self.assert_stored(["Joe.Smith"])

    def test_smtplib_with_two_recipients(self):
        # Given as text, smtplib turns the LF line ends into CR LF itself.
        message = (b"\n".join(MESSAGE_LINES) + b"\n").decode("ascii")
        with smtplib.SMTP(HOST, self.gateway.smtp_port, timeout=SOCKET_TIMEOUT) as client:
            refused = client.sendmail("sender@example.org",
                                      ["sales@example.com", "support@example.com"],
                                      message)
            self.assertEqual(refused, {})
        self.assert_stored(["sales", "support"])

    def test_smtplib_with_smtputf8_to_a_utf8_name_fetched_by_poplib(self):
        # The name as composed and as decomposed ("o" and a combining diaeresis): the bytes
        # differ, so they are two users; only ASCII letters match without regard to case.
        composed, decomposed = "j\u00f6rg", "jo\u0308rg"
        self.gateway.set_password(composed, "secret")
        self.gateway.set_password(decomposed, "other")
        message = crlf_lines("From: J\u00f6rg <j\u00f6rg@example.org>".encode(), b"To: j\xc3\xb6rg@example.com",
                             "Subject: Gr\u00fc\u00dfe".encode(), b"", b".leading dot", "\u00e4\u00f6\u00fc \u20ac".encode())
        with smtplib.SMTP(HOST, self.gateway.smtp_port, timeout=SOCKET_TIMEOUT) as client:
            client.ehlo()
            self.assertTrue(client.has_extn("smtputf8"))
            refused = client.sendmail(f"{composed}@example.org", [f"{composed}@example.com"], message,
                                      mail_options=["SMTPUTF8"])
            self.assertEqual(refused, {})
        self.gateway.wait_serving("smtp")
        names = self.gateway.files("Mail")
        self.assertEqual(len(names), 1, names)
        self.assertTrue(names[0].endswith("." + composed), names)
        self.assertEqual(self.gateway.read("Mail", names[0]), message)

        for user, password, expected in ((composed, "secret", [message]), ("J\u00f6RG", "secret", [message]),
                                         (decomposed, "other", [])):
            with self.subTest(user=user):
                pop3 = poplib.POP3(HOST, self.gateway.pop3_port, timeout=SOCKET_TIMEOUT)
                pop3.user(user)
                pop3.pass_(password)
                fetched = []
                for number in range(1, pop3.stat()[0] + 1):
                    _, lines, _ = pop3.retr(number)
                    fetched.append(b"".join(line + b"\r\n" for line in lines))
                pop3.quit()
                self.assertEqual(fetched, expected)


if __name__ == "__main__":
    unittest.main()
