"""imapflow, a Node.js IMAP client, against the built program: the mailboxes and their special
use, INBOX fetched byte-exact, flags and a keyword stored, a MOVE to Trash archiving the file into
History, an APPEND with a date, and IDLE hearing of an SMTP delivery (how soon is bench/'s IDLE row); in plain text,
over STARTTLS and on the TLS port, checking the program's certificate. imapflow comes from the npm registry into a
folder of the build tree (MAILNOOK_NPM_DIR), installed on first use."""

import base64
import json
import os
import queue
import smtplib
import subprocess
import threading
import unittest

from harness import CLIENT_TIMEOUT, HOST, SOCKET_TIMEOUT, require_tool
from test_imap_clients import MESSAGES, PASSWORD, USER, ImapTestCase

IMAPFLOW = "imapflow@2.10.2"
SESSION_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "imapflow_session.js")
NEW_MESSAGE = b"Subject: news\r\n\r\nnew\r\n"
APPENDED = "Subject: kept\r\n\r\nappended\r\n"
APPEND_TIME = 1706933106  # 3 Feb 2024 04:05:06 UTC: imapflow writes a day below 10 with a blank before it
TLS = {"Enabled": 1, "RequireForLogin": 1}


class Imapflow(ImapTestCase):

    def modules(self):
        """imapflow's node_modules, in a folder of its own: npm prunes from a folder whatever the
        last install did not name, which would take another test's package away."""
        folder = os.environ.get("MAILNOOK_NPM_DIR")
        if not folder:
            self.skipTest("MAILNOOK_NPM_DIR names no folder for imapflow (CTest sets it)")
        folder = os.path.join(folder, "imapflow")
        modules = os.path.join(folder, "node_modules")
        if not os.path.isdir(os.path.join(modules, "imapflow")):
            npm = require_tool("npm")
            installed = subprocess.run([npm, "install", "--prefix", folder, "--no-save", "--no-audit",
                                        "--no-fund", IMAPFLOW], capture_output=True, timeout=300)
            self.assertEqual(installed.returncode, 0, installed.stderr)
        return modules

    def start_session(self, mode, port, certificate):
        """The session script running, and a function giving its next JSON line within a time."""
        errors = open(os.path.join(self.gateway.root, f"imapflow-{mode}.err"), "w+b")
        self.addCleanup(errors.close)
        session = subprocess.Popen([require_tool("node"), SESSION_SCRIPT, str(port), mode, USER, PASSWORD,
                                    certificate or "", APPENDED, str(APPEND_TIME)],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors,
                                   env=dict(self.gateway.environment(), NODE_PATH=self.modules()))
        self.addCleanup(session.stdin.close)
        self.addCleanup(lambda: session.poll() is None and (session.kill(), session.wait()))
        lines = queue.Queue()

        def read_lines():  # None after the last: the script has ended
            with session.stdout:
                for line in session.stdout:
                    lines.put(line)
            lines.put(None)
        threading.Thread(target=read_lines, daemon=True).start()

        def next_line(timeout=SOCKET_TIMEOUT):
            try:
                line = lines.get(timeout=timeout)
            except queue.Empty:
                line = None
            if line is None:
                errors.seek(0)
                self.fail(f"imapflow ({mode}) said nothing more: {errors.read().decode(errors='replace')}")
            return json.loads(line)
        return session, next_line

    def test_session_in_plain_text_over_starttls_and_on_the_tls_port(self):
        for mode, tls in (("plain", None), ("starttls", TLS), ("tls", TLS)):
            with self.subTest(mode=mode):
                self.start_gateway(tls=tls)
                port = self.gateway.imaps_port if mode == "tls" else self.gateway.imap_port
                self.check_session(mode, port, tls and self.gateway.certificate)

    def check_session(self, mode, port, certificate):
        session, next_line = self.start_session(mode, port, certificate)
        self.assertEqual(next_line(), {"secure": mode != "plain"})
        self.assertEqual(next_line(), {"list": [{"path": "INBOX", "specialUse": "\\Inbox"},
                                                {"path": "Trash", "specialUse": "\\Trash"}]})
        messages = next_line()["messages"]
        self.assertEqual([base64.b64decode(message["source"]) for message in messages], MESSAGES)
        # The first session to select INBOX sees its messages as recent.
        self.assertEqual([message["flags"] for message in messages], [["\\Recent"]] * 3)
        self.assertEqual(next_line(), {"flags": ["$Work", "\\Recent", "\\Seen"]})

        moved = next_line()
        self.assertEqual(moved["moved"]["destination"], "Trash")
        self.assertEqual([source for source, _ in moved["moved"]["uids"]], [messages[0]["uid"]])
        self.assertEqual(moved["exists"], 2)
        self.assertEqual(self.gateway.files("History"), [self.names[0]])
        self.assertEqual(self.gateway.read("History", self.names[0]), MESSAGES[0])
        self.assertNotIn(self.names[0], self.gateway.files("Mail"))
        session.stdin.write(b"checked\n")
        session.stdin.flush()

        appended = next_line()["appended"]
        self.assertEqual(appended["destination"], "Trash")
        self.assertEqual(appended["uid"], moved["moved"]["uids"][0][1] + 1)
        [name] = set(self.gateway.files("History")) - {self.names[0]}
        self.assertEqual(self.gateway.read("History", name), APPENDED.encode())
        self.assertEqual(os.stat(self.gateway.path("History", name)).st_mtime, APPEND_TIME)

        self.assertEqual(next_line(), {"idling": True})
        with smtplib.SMTP(HOST, self.gateway.smtp_port, timeout=SOCKET_TIMEOUT) as smtp:
            smtp.sendmail("a@example.org", [f"{USER}@example.com"], NEW_MESSAGE)
            self.assertEqual(next_line(), {"grown": {"count": 3, "prevCount": 2}})
        self.assertEqual(session.wait(timeout=CLIENT_TIMEOUT), 0)


if __name__ == "__main__":
    unittest.main()
