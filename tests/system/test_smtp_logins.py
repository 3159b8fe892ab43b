"""Real SMTP senders log in with AUTH PLAIN and AUTH LOGIN and deliver byte-exact messages.

With RequireAuth on, a stored message proves that the sender logged in: a sender that skipped
the login would have been refused at MAIL. nodemailer comes from the npm registry into a folder
of the build tree (MAILNOOK_NPM_DIR), installed on first use.
"""

import os
import re
import subprocess
import sys
import unittest
import urllib.parse

from harness import CLIENT_TIMEOUT, HOST, SOCKET_TIMEOUT, GatewayTestCase, require_tool

USER = "sales"
PASSWORD = "secret"
NODEMAILER = "nodemailer@8.0.1"

# Date and Message-ID are given, so that no sender adds its own; the dot lines must be stuffed by
# the sender and unstuffed by the receiver.
MESSAGE_LINES = [
    b"Date: Tue, 14 Nov 2023 22:13:20 +0000",
    b"Message-ID: <login-test@example.org>",
    b"From: sender@example.org",
    b"To: sales@example.com",
    b"Subject: logged in",
    b"",
    b".leading dot",
    b"..two dots",
    b".",
    b" .space then dot",
    b"trailing spaces   ",
    b"last line",
]
# What the mail programs (s-nail, mutt) are given: they write the headers themselves.
BODY_LINES = MESSAGE_LINES[6:]

SMTPLIB_SCRIPT = """
import smtplib, sys
host, port, user, password, mechanism, path = sys.argv[1:]
with smtplib.SMTP(host, int(port), timeout=10) as client:
    client.ehlo()
    if user:
        client.esmtp_features["auth"] = mechanism  # login() takes the first it knows of these
        client.login(user, password)
    with open(path, "rb") as file:
        client.sendmail("sender@example.org", ["sales@example.com"], file.read())
"""

NODEMAILER_SCRIPT = """
const nodemailer = require('nodemailer');
const fs = require('fs');
const [port, user, pass, method, path] = process.argv.slice(1);  // node -e: no script path
const options = {host: '127.0.0.1', port: Number(port), secure: false, ignoreTLS: true};
if (user)
    Object.assign(options, {auth: {user, pass}, authMethod: method});
nodemailer.createTransport(options)
    .sendMail({envelope: {from: 'sender@example.org', to: ['sales@example.com']}, raw: fs.readFileSync(path)})
    .then(() => process.exit(0), (error) => { console.error(error.message); process.exit(1); });
"""

# The Date header line, with its CR LF.
DATE_LINE = re.compile(rb"^Date: [^\r\n]*\r\n", re.MULTILINE)

# Every sender with each mechanism it can be told to use.
SENDERS = ["swaks", "curl", "msmtp", "smtplib", "s-nail", "mutt", "nodemailer"]
LOGINS = [(sender, mechanism) for sender in SENDERS for mechanism in ("PLAIN", "LOGIN")]


def crlf(lines):
    return b"".join(line + b"\r\n" for line in lines)


class LoginTestCase(GatewayTestCase):

    def start_gateway(self, smtp, tls=None):
        self.gateway = self.make_gateway(smtp=smtp, tls=tls)
        self.gateway.make_store()
        self.gateway.set_password(USER, PASSWORD)
        self.gateway.start()
        self.root = self.gateway.root
        self.environment = dict(self.gateway.environment(), TERM="vt100", EMAIL="sender@example.org")

    def file(self, name, content, mode=0o600):
        path = os.path.join(self.root, name)
        with open(path, "wb") as file:
            file.write(content)
        os.chmod(path, mode)
        return path

    def run_sender(self, arguments, **options):
        """The finished sender: its exit code and what it said."""
        try:
            return subprocess.run(arguments, capture_output=True, timeout=CLIENT_TIMEOUT,
                                  env=options.pop("env", self.environment), **options)
        except subprocess.TimeoutExpired:
            self.fail(f"{arguments[0]} did not finish within {CLIENT_TIMEOUT}s")

    # --- the senders: each sends the message, logging in when `login` is (mechanism, user,
    # password), and returns the finished process and the bytes the store must then hold ----

    def send_swaks(self, login):
        command = [require_tool("swaks"), "--server", HOST, "--port", str(self.gateway.smtp_port),
                   "--from", "sender@example.org", "--to", "sales@example.com",
                   "--timeout", str(int(SOCKET_TIMEOUT)),
                   # No final line end: swaks ends the data with its own.
                   "--data", "@" + self.file("message.txt", b"\n".join(MESSAGE_LINES))]
        if login:
            command += ["--auth", login[0], "--auth-user", login[1], "--auth-password", login[2]]
        return self.run_sender(command), crlf(MESSAGE_LINES)

    def send_curl(self, login):
        command = [require_tool("curl"), "--silent", "--show-error", "--max-time", "60",
                   f"smtp://{HOST}:{self.gateway.smtp_port}",
                   "--mail-from", "sender@example.org", "--mail-rcpt", "sales@example.com",
                   "--upload-file", self.file("message.eml", crlf(MESSAGE_LINES))]
        if login:
            command += ["--user", f"{login[1]}:{login[2]}", "--login-options", f"AUTH={login[0]}"]
        return self.run_sender(command), crlf(MESSAGE_LINES)

    def msmtp_config(self, auth, login, port, tls_lines=""):
        user = f"user {login[1]}\npassword {login[2]}\n" if login else ""
        return self.file("msmtprc", (f"account default\nhost {HOST}\nport {port}\n"
                                     f"from sender@example.org\nauth {auth}\n{user}{tls_lines}").encode())

    def send_msmtp(self, login, port=None, tls_lines="tls off\n", auth=None):
        # Without TLS msmtp's "auth on" refuses both mechanisms, as they show the password:
        # it is told the mechanism.
        auth = auth or (login[0].lower() if login else "off")
        config = self.msmtp_config(auth, login, port or self.gateway.smtp_port, tls_lines)
        message = b"\n".join(MESSAGE_LINES) + b"\n"
        return (self.run_sender([require_tool("msmtp"), "-C", config, "sales@example.com"], input=message),
                crlf(MESSAGE_LINES))

    def send_smtplib(self, login):
        mechanism, user, password = login or ("", "", "")
        message = self.file("message.eml", crlf(MESSAGE_LINES))
        return (self.run_sender([sys.executable, "-c", SMTPLIB_SCRIPT, HOST, str(self.gateway.smtp_port),
                                 user, password, mechanism, message]),
                crlf(MESSAGE_LINES))

    def reference_sink(self):
        """A sendmail stand-in that keeps the message a mail program hands it: what it sends over
        SMTP must arrive exactly so, with CR LF line ends."""
        reference = os.path.join(self.root, "reference")
        sink = self.file("sink.sh", f"#!/bin/sh\ncat > {reference}\n".encode(), 0o700)
        return sink, reference

    def read_reference(self, reference):
        with open(reference, "rb") as file:
            return file.read().replace(b"\n", b"\r\n")

    def send_s_nail(self, login):
        s_nail = require_tool("s-nail")
        # With SOURCE_DATE_EPOCH s-nail's Date and Message-ID repeat from run to run.
        environment = dict(self.environment, SOURCE_DATE_EPOCH="1700000000")
        template = b"\n".join(MESSAGE_LINES[2:5]) + b"\n\n" + b"\n".join(BODY_LINES) + b"\n"

        def run(mta, auth):
            return self.run_sender([s_nail, "-:/", "-#", "-S", "v15-compat", "-S", "nosave",
                                    "-S", "stealthmua=noagent", "-S", f"mta={mta}", "-S", f"smtp-auth={auth}",
                                    "-t"], input=template, env=environment)

        sink, reference = self.reference_sink()
        self.assertEqual(run(sink, "none").returncode, 0)
        if login:
            credentials = f"{urllib.parse.quote(login[1], safe='')}:{urllib.parse.quote(login[2], safe='')}@"
            sent = run(f"smtp://{credentials}{HOST}:{self.gateway.smtp_port}", login[0].lower())
        else:
            sent = run(f"smtp://{HOST}:{self.gateway.smtp_port}", "none")
        return sent, self.read_reference(reference)

    def send_mutt(self, login):
        mutt = require_tool("mutt")
        # mutt 2.2 takes the login name from the URL (it has no smtp_user).
        settings = ('my_hdr Message-ID: <login-test@example.org>\nset record = ""\n'
                    f'set folder = "{self.root}"\nset sendmail_wait = 0\n')
        if login:
            smtp = (f'set smtp_url = "smtp://{login[1]}@{HOST}:{self.gateway.smtp_port}/"\n'
                    f'set smtp_pass = "{login[2]}"\nset smtp_authenticators = "{login[0].lower()}"\n')
        else:
            smtp = f'set smtp_url = "smtp://{HOST}:{self.gateway.smtp_port}/"\n'
        body = b"\n".join(BODY_LINES) + b"\n"

        def run(rc_text):
            rc_file = self.file("muttrc", (rc_text + "set ssl_force_tls = no\nset ssl_starttls = no\n").encode())
            return self.run_sender([mutt, "-n", "-F", rc_file, "-s", "logged in", "--", "sales@example.com"],
                                   input=body)

        sink, reference = self.reference_sink()
        self.assertEqual(run(settings + f'set sendmail = "{sink}"\n').returncode, 0)
        sent = run(settings + smtp)
        # mutt dates each message itself, to the second: the two copies may differ there alone.
        return sent, self.read_reference(reference), DATE_LINE

    def send_nodemailer(self, login):
        node = require_tool("node")
        modules = self.nodemailer_modules()
        mechanism, user, password = login or ("", "", "")
        message = self.file("message.eml", crlf(MESSAGE_LINES))
        return (self.run_sender([node, "-e", NODEMAILER_SCRIPT, "--", str(self.gateway.smtp_port), user, password,
                                 mechanism, message], env=dict(self.environment, NODE_PATH=modules)),
                crlf(MESSAGE_LINES))

    def nodemailer_modules(self):
        folder = os.environ.get("MAILNOOK_NPM_DIR")
        if not folder:
            self.skipTest("MAILNOOK_NPM_DIR names no folder for nodemailer (CTest sets it)")
        modules = os.path.join(folder, "node_modules")
        if not os.path.isdir(os.path.join(modules, "nodemailer")):
            npm = require_tool("npm")
            installed = subprocess.run([npm, "install", "--prefix", folder, "--no-save", "--no-audit",
                                        "--no-fund", NODEMAILER], capture_output=True, timeout=300)
            self.assertEqual(installed.returncode, 0, installed.stderr)
        return modules

    def send(self, sender, login=None):
        return getattr(self, "send_" + sender.replace("-", "_"))(login)

    # --- checks ------------------------------------------------------------------------------

    def assert_delivered(self, outcome):
        """The sender succeeded and exactly the expected message is in Mail (apart from what an
        outcome's third part matches); it is taken out again for the next sender."""
        sent, expected, *varying = outcome
        self.assertEqual(sent.returncode, 0, sent.stdout + sent.stderr)
        self.gateway.wait_serving("smtp")
        names = self.gateway.files("Mail")
        self.assertEqual(len(names), 1, names)
        self.assertTrue(names[0].endswith(".sales"), names)
        stored = self.gateway.read("Mail", names[0])
        for pattern in varying:
            self.assertEqual(len(pattern.findall(stored)), 1, stored)
            stored, expected = pattern.sub(b"", stored), pattern.sub(b"", expected)
        self.assertEqual(stored, expected)
        os.remove(self.gateway.path("Mail", names[0]))

    def assert_refused(self, outcome):
        sent = outcome[0]
        self.assertNotEqual(sent.returncode, 0, sent.stdout + sent.stderr)
        self.gateway.wait_serving("smtp")
        self.assertEqual(self.gateway.files("Mail"), [])


class AnyMode(LoginTestCase):

    def test_every_sender_logs_in_with_any_name_and_password(self):
        self.start_gateway({"Auth": "any", "RequireAuth": 1})
        for sender, mechanism in LOGINS:
            with self.subTest(sender=sender, mechanism=mechanism):
                self.assert_delivered(self.send(sender, (mechanism, "scanner", "anything at all")))


class CheckMode(LoginTestCase):

    def test_every_sender_logs_in_with_the_pop3_password(self):
        self.start_gateway({"Auth": "check", "RequireAuth": 1})
        for sender, mechanism in LOGINS:
            with self.subTest(sender=sender, mechanism=mechanism):
                self.assert_delivered(self.send(sender, (mechanism, USER, PASSWORD)))

    def test_a_wrong_password_is_refused_and_nothing_is_stored(self):
        # A gateway each: the throttle's pause grows with every failure of a name or a peer.
        for index, sender in enumerate(SENDERS):
            mechanism = ("PLAIN", "LOGIN")[index % 2]
            with self.subTest(sender=sender, mechanism=mechanism):
                self.start_gateway({"Auth": "check", "RequireAuth": 1})
                self.assert_refused(self.send(sender, (mechanism, USER, "wrong")))

    def test_msmtp_auth_on_over_tls(self):
        # Logins only under TLS: msmtp's "auth on" picks a mechanism once the line is encrypted.
        self.start_gateway({"Auth": "check", "RequireAuth": 1}, tls={"Enabled": 1, "RequireForLogin": 1})
        trust = f"tls on\ntls_trust_file {self.gateway.certificate}\ntls_host_override localhost\n"
        for name, port, tls_lines in (("STARTTLS", self.gateway.smtp_port, trust + "tls_starttls on\n"),
                                      ("TLS port", self.gateway.smtps_port, trust + "tls_starttls off\n")):
            with self.subTest(name):
                self.assert_delivered(self.send_msmtp(("", USER, PASSWORD), port, tls_lines, auth="on"))


class OffMode(LoginTestCase):

    def test_senders_that_do_not_insist_deliver(self):
        self.start_gateway({"Auth": "off"})
        for sender in SENDERS:
            with self.subTest(sender=sender):
                self.assert_delivered(self.send(sender))
        # These two are given a login, and go on without one when none is offered.
        for sender in ("curl", "nodemailer"):
            with self.subTest(sender=sender, login=True):
                self.assert_delivered(self.send(sender, ("PLAIN", USER, PASSWORD)))


if __name__ == "__main__":
    unittest.main()
