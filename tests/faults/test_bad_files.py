"""Damaged settings and password files: the program starts, serves, uses the defaults or
refuses, and never crashes. (The version record's reader is tested on every truncation and
lying length with the record itself, in tests/platform.)"""

import os
import unittest

from harness import GatewayTestCase
from mailclient import Pop3Client, ProtocolError

DEFAULTS = {"LogSends": "0", "LogRecvs": "0", "LogMsgs": "1", "Alarm": "1", "NotifyNewMail": "1"}
HUGE = 600_000


def switches_in(text):
    """The five switches in the [Settings] section of a settings file's text (lines the
    program could not read are kept in the file as they were)."""
    switches, section = {}, None
    for line in text.split("\n"):
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
        elif section == "Settings" and "=" in line:
            key, value = line.split("=", 1)
            if key in DEFAULTS:
                switches[key] = value
    return switches


class BadFiles(GatewayTestCase):

    def test_a_damaged_settings_file_gives_defaults_for_what_cannot_be_read(self):
        cases = [
            # (name, [Settings] text, switches written back at the end)
            ("values that are no integers",
             "LogSends=abc\nLogRecvs=\nLogMsgs=99999999999\nAlarm=0x1\n", DEFAULTS),
            ("garbage lines between good ones",
             "LogSends=1\n\x00\x01\xff junk\n=3\n[[[\nAlarm=0\n", dict(DEFAULTS, LogSends="1", Alarm="0")),
            ("no newline at the end", "LogMsgs=0\nAlarm=0", dict(DEFAULTS, LogMsgs="0", Alarm="0")),
            ("a huge line", "LogRecvs=1\n" + "x" * HUGE + "\nAlarm=0\n",
             dict(DEFAULTS, LogRecvs="1", Alarm="0")),
            ("a huge value", "LogSends=" + "9" * HUGE + "\n", DEFAULTS),
        ]
        for name, settings, written in cases:
            with self.subTest(name):
                gateway = self.make_gateway()
                gateway.make_store()
                with open(gateway.settings_path, "a", encoding="latin-1", newline="") as file:
                    file.write("[Settings]\n" + settings)
                gateway.start()
                self.assertEqual(gateway.stop(), 0, gateway.stderr())
                with open(gateway.settings_path, encoding="latin-1", newline="") as file:
                    self.assertEqual(switches_in(file.read()), written)

    def test_a_damaged_password_file_keeps_its_good_entries_or_refuses_everyone(self):
        gateway = self.make_gateway()
        gateway.make_store()
        gateway.set_password("good", "good-password")
        path = os.path.join(gateway.config_home, "Quillmoor", "Mailnook.passwd")
        with open(path, "rb") as file:
            entry = file.read().rstrip(b"\n")
        self.assertTrue(entry.startswith(b"good:"), entry)
        cases = [
            # (name, file content, whether "good" logs in)
            ("garbage lines around the entry",
             b"\x00\xff\xfe\n:::\n:\nnocolon\n" + entry + b"\nbad*name:$y$x\n", True),
            ("no newline at the end", b"other:$y$j9T$broken\n" + entry, True),
            ("a huge line before the entry", b"#" * HUGE + b"\n" + entry + b"\n", True),
            ("a damaged hash", entry[:12] + b"\n", False),
            ("a file too big to be a password file", entry + b"\n" + b"#" * (2 << 20) + b"\n", False),
        ]
        gateway.start()
        for name, content, logs_in in cases:
            with self.subTest(name):
                with open(path, "wb") as file:
                    file.write(content)
                os.chmod(path, 0o600)
                try:
                    Pop3Client(gateway.pop3_port, b"good", b"good-password").quit()
                    logged_in = True
                except ProtocolError:
                    logged_in = False
                self.assertEqual(logged_in, logs_in)
                # The service is still there for the next client whatever happened.
                gateway.wait_serving("pop3")
        self.assertEqual(gateway.stop(), 0, gateway.stderr())


if __name__ == "__main__":
    unittest.main()
