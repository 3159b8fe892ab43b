"""The README's client snippets, taken from README.md as they stand, run against the program.

Only the ports change (each test has its own free ones) and, for fetchmail, the delivery agent;
everything else is what a user copies. A client that is not installed skips its test.
"""

import os
import re
import subprocess
import sys
import unittest

from harness import GatewayTestCase, require_tool
from readme import readme_block, readme_snippet

USER = "sales"
PASSWORD = "secret"


def with_ports(snippet, gateway, replacements):
    """Replaces each of the README's port spellings by this gateway's port, and checks each was there."""
    for spelling, port in replacements:
        if spelling not in snippet:
            raise AssertionError(f"{spelling!r} not found in the snippet:\n{snippet}")
        snippet = snippet.replace(spelling, spelling.replace(
            "25" if port == "smtp" else "110",
            str(gateway.smtp_port if port == "smtp" else gateway.pop3_port)))
    return snippet


def fetch_with(test, fetchmail, rc_text):
    """Runs fetchmail with the snippet's run control, delivering into a file instead of its
    delivery agent, and checks that the README's message arrived."""
    delivered = os.path.join(test.gateway.root, "delivered")
    rc_text, replaced = re.subn(r'mda ".*"', f'mda "cat >> {delivered}"', rc_text)
    test.assertEqual(replaced, 1, "the snippet names a delivery agent")
    rc_file = os.path.join(test.gateway.root, "fetchmailrc")
    with open(rc_file, "w") as file:
        file.write(rc_text)
    os.chmod(rc_file, 0o600)
    test.run_client([fetchmail, "--fetchmailrc", rc_file, "--nosyslog",
                     "--idfile", os.path.join(test.gateway.root, "fetchids"),
                     "--pidfile", os.path.join(test.gateway.root, "fetchmail.pid")],
                    env=test.environment)
    with open(delivered, "rb") as file:
        test.assertIn(b"Subject: Nightly backup done", file.read())


class ReadmeTestCase(GatewayTestCase):
    """A running program with the user of the snippets."""

    tls = None

    def setUp(self):
        self.gateway = self.make_gateway(tls=self.tls)
        self.gateway.make_store()
        self.gateway.set_password(USER, PASSWORD)
        self.gateway.start()
        self.environment = self.gateway.environment()

    def stored(self):
        return [self.gateway.read("Mail", name) for name in self.gateway.files("Mail")
                if name.endswith("." + USER)]

    def send_readme_message(self):
        self.run_client([sys.executable, "-c", with_ports(readme_snippet("python"), self.gateway,
                                                            [('"localhost", 25', "smtp")])],
                        env=self.environment)
        self.gateway.wait_serving("smtp")


class ReadmeClients(ReadmeTestCase):

    def test_python_smtplib(self):
        self.send_readme_message()
        messages = self.stored()
        self.assertEqual(len(messages), 1)
        self.assertIn(b"Subject: Nightly backup done\r\n", messages[0])
        self.assertIn(b"All files saved.\r\n", messages[0])

    def test_fetchmail(self):
        fetchmail = require_tool("fetchmail")
        self.send_readme_message()
        rc_text = with_ports(readme_snippet("fetchmailrc"), self.gateway, [("port 110", "pop3")])
        fetch_with(self, fetchmail, rc_text)
        self.gateway.wait_serving("pop3")
        self.assertEqual(self.stored(), [], "fetchmail leaves no message in Mail")
        self.assertEqual(len(self.gateway.files("History")), 1)

    def test_mutt_sends_and_fetches(self):
        mutt = require_tool("mutt")
        script = require_tool("script")
        rc_text = with_ports(readme_snippet("muttrc"), self.gateway,
                             [("localhost:25/", "smtp"), ("localhost:110/", "pop3")])
        mailbox = os.path.join(self.gateway.root, "inbox")
        open(mailbox, "wb").close()
        rc_file = os.path.join(self.gateway.root, "muttrc")
        with open(rc_file, "w") as file:
            # The test's own mailbox and no questions on the way out.
            file.write(rc_text + f'set folder = "{self.gateway.root}"\nset spoolfile = "{mailbox}"\n'
                       "set mbox_type = mbox\n"
                       "set move = no\nset quit = yes\nset sendmail_wait = 0\n")
        environment = dict(self.environment, TERM="vt100", EMAIL="backup@example.org")

        self.run_client([mutt, "-n", "-F", rc_file, "-s", "From mutt", "--", "sales@example.com"],
                        input=b"sent by mutt\n", env=environment)
        self.gateway.wait_serving("smtp")
        messages = self.stored()
        self.assertEqual(len(messages), 1)
        self.assertIn(b"Subject: From mutt\r\n", messages[0])
        self.assertIn(b"sent by mutt\r\n", messages[0])

        # G in mutt's index: fetch-mail. mutt wants a terminal, which script provides.
        command = f"{mutt} -n -F {rc_file} -e 'push <fetch-mail><quit>'"
        self.run_client([script, "-qec", command, "/dev/null"], stdin=subprocess.DEVNULL, env=environment)
        with open(mailbox, "rb") as file:
            self.assertIn(b"sent by mutt", file.read())
        self.gateway.wait_serving("pop3")
        self.assertEqual(self.stored(), [], "pop_delete removes the fetched message")


    def test_mutt_reads_inbox_over_imap_and_deletes(self):
        mutt = require_tool("mutt")
        script = require_tool("script")
        self.send_readme_message()
        rc_text = readme_snippet("muttrc-imap")
        for spelling, port in (("localhost:143/", self.gateway.imap_port), ("localhost:25/", self.gateway.smtp_port)):
            self.assertIn(spelling, rc_text)
            rc_text = rc_text.replace(spelling, f"localhost:{port}/")
        rc_file = os.path.join(self.gateway.root, "muttrc")
        with open(rc_file, "w") as file:
            file.write(rc_text + "set quit = yes\nset delete = yes\nset move = no\nset imap_keepalive = 0\n")
        environment = dict(self.environment, TERM="vt100")
        # Delete the first message in INBOX and sync: the expunge archives it as POP3's DELE would.
        command = f"{mutt} -n -F {rc_file} -e 'push <delete-message><sync-mailbox><quit>'"
        self.run_client([script, "-qec", command, "/dev/null"], stdin=subprocess.DEVNULL, env=environment)
        self.assertEqual(self.stored(), [], "the deleted message left Mail")
        self.assertEqual(len(self.gateway.files("History")), 1)


class ReadmeTlsClients(ReadmeTestCase):
    """The TLS snippets, with the certificate the program made for this sandbox."""

    tls = {"Enabled": 1}

    def with_certificate(self, snippet, spelling):
        self.assertIn(spelling, snippet)
        return snippet.replace(spelling, self.gateway.certificate)

    def test_fetchmail_over_tls(self):
        fetchmail = require_tool("fetchmail")
        self.send_readme_message()
        rc_text = self.with_certificate(readme_snippet("fetchmailrc-tls"),
                                        "/home/LOGIN/.config/Quillmoor/Mailnook.crt")
        self.assertIn("port 995", rc_text)
        rc_text = rc_text.replace("port 995", f"port {self.gateway.pop3s_port}")
        fetch_with(self, fetchmail, rc_text)
        self.gateway.wait_serving("pop3")
        self.assertEqual(self.stored(), [])

    def test_mutt_over_starttls(self):
        mutt = require_tool("mutt")
        script = require_tool("script")
        rc_text = with_ports(readme_snippet("muttrc-tls"), self.gateway,
                             [("localhost:25/", "smtp"), ("localhost:110/", "pop3")])
        rc_text = self.with_certificate(rc_text, "~/.config/Quillmoor/Mailnook.crt")
        mailbox = os.path.join(self.gateway.root, "inbox")
        open(mailbox, "wb").close()
        rc_file = os.path.join(self.gateway.root, "muttrc")
        with open(rc_file, "w") as file:
            file.write(rc_text + f'set folder = "{self.gateway.root}"\nset spoolfile = "{mailbox}"\n'
                       "set mbox_type = mbox\n"
                       "set move = no\nset quit = yes\nset sendmail_wait = 0\n")
        environment = dict(self.environment, TERM="vt100", EMAIL="backup@example.org")
        self.run_client([mutt, "-n", "-F", rc_file, "-s", "From mutt over TLS", "--", "sales@example.com"],
                        input=b"sent by mutt\n", env=environment)
        self.gateway.wait_serving("smtp")
        self.assertEqual(len(self.stored()), 1)
        command = f"{mutt} -n -F {rc_file} -e 'push <fetch-mail><quit>'"
        self.run_client([script, "-qec", command, "/dev/null"], stdin=subprocess.DEVNULL, env=environment)
        with open(mailbox, "rb") as file:
            self.assertIn(b"From mutt over TLS", file.read())
        self.gateway.wait_serving("pop3")
        self.assertEqual(self.stored(), [])

    def test_curl_sends_over_starttls_and_fetches_over_stls_and_pop3s(self):
        require_tool("curl")
        block = with_ports(readme_block("curl --ssl-reqd"), self.gateway,
                           [("localhost:25 ", "smtp"), ("localhost:110/", "pop3")])
        self.assertIn("localhost:995/", block)
        block = block.replace("localhost:995/", f"localhost:{self.gateway.pop3s_port}/")
        # The README's ~/.config is this sandbox's configuration folder; its first line makes
        # report.eml in the folder the commands run in.
        home = os.path.join(self.gateway.root, "home")
        os.makedirs(home)
        os.symlink(self.gateway.config_home, os.path.join(home, ".config"))
        fetched = self.run_client(["bash", "-euc", block], cwd=home, env=dict(self.environment, HOME=home)).stdout
        with open(os.path.join(home, "report.eml"), "rb") as file:
            report = file.read()
        self.assertTrue(report.startswith(b"From: backup@example.org\r\n") and b"\r\n\r\n" in report, report)
        self.assertEqual(fetched, report * 2, "each fetch shows the message sent")
        self.assertEqual(len(self.stored()), 1)


class SendersThatNeedALogin(ReadmeTestCase):
    """The login examples, in the default mode (any name and password)."""

    def test_swaks_curl_and_smtplib_log_in_and_deliver(self):
        require_tool("swaks")
        require_tool("curl")
        home = os.path.join(self.gateway.root, "home")
        os.makedirs(home)
        with open(os.path.join(home, "report.eml"), "wb") as file:
            file.write(b"From: backup@example.org\r\nSubject: Report\r\n\r\nAll files saved.\r\n")
        for start in ("swaks --server", "curl smtp://localhost:25"):
            block = with_ports(readme_block(start), self.gateway, [("localhost:25 ", "smtp")])
            result = self.run_client(["bash", "-euc", block], cwd=home, env=self.environment)
            if start.startswith("swaks"):
                self.assertIn(b"235 2.7.0 Authentication successful", result.stdout)
            self.gateway.wait_serving("smtp")
        python = with_ports(readme_snippet("python"), self.gateway, [('"localhost", 25', "smtp")])
        python = python.replace("    smtp.send_message(message)", '    smtp.login("sales", "secret")\n    smtp.send_message(message)')
        self.run_client([sys.executable, "-c", python], env=self.environment)
        self.gateway.wait_serving("smtp")
        self.assertEqual(len(self.stored()), 4)


if __name__ == "__main__":
    unittest.main()
