"""Real SMTP senders deliver to the built program; each message must arrive byte-exact in Mail."""

import os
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


if __name__ == "__main__":
    unittest.main()
