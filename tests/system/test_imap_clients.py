"""Real IMAP clients against the built program: the same messages byte-exact as POP3 serves them,
the files left where POP3 would leave them, IDLE hearing of SMTP deliveries and POP3 deletions at
once, UIDs and flags kept across a restart, and IMAP over TLS."""

import imaplib
import os
import poplib
import re
import smtplib
import socket
import ssl
import time
import unittest

from harness import HOST, SOCKET_TIMEOUT, GatewayTestCase, crlf_lines, require_tool
from maildrop import OTHER_NAME, PASSWORD, USER, assert_archived, fetchmail_all, seed
MESSAGES = [
    crlf_lines(b"From: a@example.org", b"Subject: first", b"", b"one"),
    crlf_lines(b"From: b@example.org", b"Subject: dots", b"", b".", b"..", b"", b"end"),
    crlf_lines(b"From: c@example.org", b"Subject: third", b"", b"three", b"  indented"),
]


def wait_greeting(port, deadline=20.0):
    end = time.monotonic() + deadline
    while True:
        try:
            with socket.create_connection((HOST, port), timeout=SOCKET_TIMEOUT) as sock:
                if sock.recv(4096).startswith(b"* OK"):
                    sock.sendall(b"z LOGOUT\r\n")
                    return
        except OSError:
            pass
        if time.monotonic() > end:
            raise AssertionError(f"no IMAP greeting on port {port}")
        time.sleep(0.05)


def read_line(sock, timeout):
    """One line from a raw IMAP connection, within `timeout` seconds."""
    sock.settimeout(timeout)
    data = b""
    while not data.endswith(b"\r\n"):
        chunk = sock.recv(1)
        if not chunk:
            break
        data += chunk
    return data


class ImapTestCase(GatewayTestCase):

    def start_gateway(self, **arguments):
        self.gateway = self.make_gateway(**arguments)
        self.names = seed(self.gateway, MESSAGES)
        self.restart()

    def restart(self):
        self.gateway.stop()
        self.gateway.start()
        wait_greeting(self.gateway.imap_port)

    def login(self):
        client = imaplib.IMAP4(HOST, self.gateway.imap_port, timeout=SOCKET_TIMEOUT)
        client.login(USER, PASSWORD)
        self.addCleanup(lambda: client.state != "LOGOUT" and client.logout())
        return client


class RealClients(ImapTestCase):

    def setUp(self):
        self.start_gateway()

    def test_imaplib_fetches_byte_exact_and_expunge_archives_like_dele(self):
        client = self.login()
        status, data = client.select("INBOX")
        self.assertEqual((status, data), ("OK", [b"3"]))
        for number, content in enumerate(MESSAGES, start=1):
            with self.subTest(message=number):
                _, fetched = client.fetch(str(number), "(RFC822.SIZE BODY.PEEK[])")
                self.assertEqual(fetched[0][1], content)
                self.assertIn(f"RFC822.SIZE {len(content)}".encode(), fetched[0][0])
        client.store("1:*", "+FLAGS", "(\\Deleted)")
        client.expunge()
        client.logout()
        assert_archived(self, self.gateway, self.names, MESSAGES)

    def test_curl_imap_fetches_by_uid(self):
        curl = require_tool("curl")
        for number, content in enumerate(MESSAGES, start=1):
            with self.subTest(message=number):
                fetched = self.run_client([curl, "--silent", "--show-error", "--max-time", "60",
                                           "--user", f"{USER}:{PASSWORD}",
                                           f"imap://{HOST}:{self.gateway.imap_port}/INBOX;UID={number}"]).stdout
                self.assertEqual(fetched, content)

    def test_fetchmail_imap_fetches_and_deletes(self):
        fetchmail = require_tool("fetchmail")
        self.assertEqual(fetchmail_all(self, fetchmail, "IMAP", self.gateway.imap_port), MESSAGES)
        self.assertEqual(self.gateway.files("Mail"), [OTHER_NAME])


class BesidePop3(ImapTestCase):

    def setUp(self):
        self.start_gateway()

    def idle(self):
        """A raw connection of USER that has selected INBOX and idles."""
        sock = socket.create_connection((HOST, self.gateway.imap_port), timeout=SOCKET_TIMEOUT)
        self.addCleanup(sock.close)
        read_line(sock, SOCKET_TIMEOUT)
        sock.sendall(f'a LOGIN {USER} "{PASSWORD}"\r\nb SELECT INBOX\r\nc IDLE\r\n'.encode())
        while not read_line(sock, SOCKET_TIMEOUT).startswith(b"+ "):
            pass
        return sock

    def test_idle_hears_of_smtp_and_of_pop3_dele(self):
        # How soon EXISTS follows the delivery is bench/'s IDLE row; a loaded machine may take a second.
        sock = self.idle()
        with smtplib.SMTP(HOST, self.gateway.smtp_port, timeout=SOCKET_TIMEOUT) as smtp:
            smtp.sendmail("a@example.org", [f"{USER}@example.com"], "Subject: news\r\n\r\nnew\r\n")
            self.assertEqual(read_line(sock, SOCKET_TIMEOUT), b"* 4 EXISTS\r\n")
        pop3 = poplib.POP3(HOST, self.gateway.pop3_port, timeout=SOCKET_TIMEOUT)
        pop3.user(USER)
        pop3.pass_(PASSWORD)
        pop3.dele(1)
        self.assertEqual(read_line(sock, SOCKET_TIMEOUT), b"* 4 RECENT\r\n")
        self.assertEqual(read_line(sock, SOCKET_TIMEOUT), b"* 1 EXPUNGE\r\n")
        pop3.quit()
        sock.sendall(b"DONE\r\n")
        self.assertEqual(read_line(sock, SOCKET_TIMEOUT), b"c OK IDLE terminated\r\n")

    def test_idle_hears_of_files_put_into_mail_and_taken_out_by_hand(self):
        sock = self.idle()
        with open(self.gateway.path("Mail", "SMPFF1.sales"), "wb") as file:
            file.write(crlf_lines(b"Subject: by hand", b"", b"placed"))
        self.assertEqual(read_line(sock, SOCKET_TIMEOUT), b"* 4 EXISTS\r\n")
        os.unlink(self.gateway.path("Mail", self.names[1]))
        self.assertEqual(read_line(sock, SOCKET_TIMEOUT), b"* 4 RECENT\r\n")
        self.assertEqual(read_line(sock, SOCKET_TIMEOUT), b"* 2 EXPUNGE\r\n")
        sock.sendall(b"DONE\r\n")
        self.assertEqual(read_line(sock, SOCKET_TIMEOUT), b"c OK IDLE terminated\r\n")

    def test_move_to_trash_while_pop3_holds_a_listing_then_uids_and_flags_survive_a_restart(self):
        pop3 = poplib.POP3(HOST, self.gateway.pop3_port, timeout=SOCKET_TIMEOUT)
        pop3.user(USER)
        pop3.pass_(PASSWORD)
        self.assertEqual(pop3.stat()[0], 3)
        client = self.login()
        client.select("INBOX")
        client.uid("STORE", "3", "+FLAGS", "(\\Flagged $Work)")
        self.assertEqual(client.uid("MOVE", "1", "Trash")[0], "OK")
        # POP3's listing still names the moved message, which is in History now.
        _, lines, _ = pop3.retr(2)
        self.assertEqual(crlf_lines(*lines), MESSAGES[1])
        with self.assertRaises(poplib.error_proto):
            pop3.retr(1)
        pop3.quit()
        client.logout()
        before = self.uids_and_flags()
        self.restart()
        self.assertEqual(self.uids_and_flags(), before)
        self.assertIn((3, True), [(uid, "\\Flagged" in flags and "$Work" in flags) for uid, flags in before["INBOX"]])

    def uids_and_flags(self):
        client = self.login()
        result = {}
        for box in ("INBOX", "Trash"):
            client.select(box, readonly=True)
            _, data = client.uid("FETCH", "1:*", "(FLAGS)")
            status = client.status(box, "(UIDVALIDITY)")[1][0]
            entries = []
            for item in data:
                if item:
                    found = re.search(rb"UID (\d+) FLAGS \(([^)]*)\)|FLAGS \(([^)]*)\) UID (\d+)", item)
                    uid = int(found.group(1) or found.group(4))
                    flags = (found.group(2) or found.group(3) or b"").decode().split()
                    entries.append((uid, sorted(f for f in flags if f != "\\Recent")))
            result[box] = sorted(entries)
            result[box + " validity"] = status
        client.logout()
        return result


class OverTls(ImapTestCase):

    def test_starttls_and_the_tls_port(self):
        self.start_gateway(tls={"Enabled": 1, "RequireForLogin": 1})
        plain = imaplib.IMAP4(HOST, self.gateway.imap_port, timeout=SOCKET_TIMEOUT)
        self.assertIn("LOGINDISABLED", plain.capabilities)
        context = ssl.create_default_context(cafile=self.gateway.certificate)
        context.check_hostname = False
        plain.starttls(ssl_context=context)
        plain.login(USER, PASSWORD)
        plain.select("INBOX")
        self.assertEqual(plain.fetch("2", "(BODY.PEEK[])")[1][0][1], MESSAGES[1])
        plain.logout()
        secure = imaplib.IMAP4_SSL(HOST, self.gateway.imaps_port, ssl_context=context, timeout=SOCKET_TIMEOUT)
        secure.login(USER, PASSWORD)
        secure.select("INBOX")
        self.assertEqual(secure.fetch("3", "(BODY.PEEK[])")[1][0][1], MESSAGES[2])
        secure.logout()
        curl = require_tool("curl")
        fetched = self.run_client([curl, "--silent", "--show-error", "--max-time", "60", "--insecure",
                                   "--user", f"{USER}:{PASSWORD}",
                                   f"imaps://{HOST}:{self.gateway.imaps_port}/INBOX;UID=1"]).stdout
        self.assertEqual(fetched, MESSAGES[0])


if __name__ == "__main__":
    unittest.main()
