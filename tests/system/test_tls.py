"""Real clients over TLS against the built program: STARTTLS and STLS on the plain ports,
implicit TLS on the TLS ports, each client trusting the certificate the program made on its first
start; the plain dialects unchanged with TLS on and with it off; peers that get TLS wrong."""

import hashlib
import os
import poplib
import pty
import smtplib
import socket
import ssl
import unittest
import warnings

from harness import (HOST, SOCKET_TIMEOUT, GatewayTestCase, connect, crlf_lines, greeted_connection,
                     read_until, require_tool, SMTP_GREETING, POP3_GREETING)

USER = "sales"
PASSWORD = "tls-Pw 9"
# The name the certificate is checked against: clients that match DNS names only refuse an address.
SERVER_NAME = "localhost"

# Lines that a sender has to dot-stuff and the server has to stuff again on the way out.
DOTTED = crlf_lines(b"From: a@example.org", b"Subject: dots over TLS", b"", b".", b"..", b".x",
                    b"", b"...", b"end")


def client_context(gateway):
    context = ssl.create_default_context(cafile=gateway.certificate)
    context.check_hostname = True
    return context


class TlsGatewayTestCase(GatewayTestCase):

    def start_gateway(self, **tls):
        gateway = self.make_gateway(tls={"Enabled": 1, **tls})
        gateway.make_store()
        gateway.set_password(USER, PASSWORD)
        gateway.start()
        self.assertTrue(os.path.exists(gateway.certificate), "no certificate was made")
        return gateway

    def fetch_all(self, pop3):
        """Every message of the session, deleted afterwards, byte for byte as the server sent
        them (poplib undoes the dot-stuffing and splits the lines)."""
        pop3.user(USER)
        pop3.pass_(PASSWORD)
        count, _ = pop3.stat()
        messages = []
        for number in range(1, count + 1):
            _, lines, _ = pop3.retr(number)
            messages.append(b"".join(line + b"\r\n" for line in lines))
            pop3.dele(number)
        pop3.quit()
        return messages


class PythonClients(TlsGatewayTestCase):

    def test_starttls_and_stls_then_the_tls_ports(self):
        gateway = self.start_gateway()
        context = client_context(gateway)
        with smtplib.SMTP(SERVER_NAME, gateway.smtp_port, timeout=SOCKET_TIMEOUT) as smtp:
            code, reply = smtp.ehlo()
            self.assertEqual((code, reply), (250, b"Quillmoor SMTP Server\nPIPELINING\nSIZE\n8BITMIME\nSMTPUTF8\nSTARTTLS\nAUTH PLAIN LOGIN"))
            smtp.starttls(context=context)
            self.assertEqual(smtp.ehlo(), (250, b"Quillmoor SMTP Server\nPIPELINING\nSIZE\n8BITMIME\nSMTPUTF8\nAUTH PLAIN LOGIN"))
            self.assertNotIn("starttls", smtp.esmtp_features)
            smtp.sendmail("a@example.org", [f"{USER}@example.com"], DOTTED)
        with smtplib.SMTP_SSL(SERVER_NAME, gateway.smtps_port, context=context, timeout=SOCKET_TIMEOUT) as smtp:
            smtp.sendmail("b@example.org", [f"{USER}@example.com"], DOTTED.replace(b"a@", b"b@"))
        self.assertEqual(len(gateway.files("Mail")), 2)

        pop3 = poplib.POP3(SERVER_NAME, gateway.pop3_port, timeout=SOCKET_TIMEOUT)
        self.assertIn("STLS", pop3.capa())
        pop3.stls(context=context)
        self.assertNotIn("STLS", pop3.capa())
        with self.assertRaises(poplib.error_proto):
            pop3._shortcmd("STLS")
        self.assertEqual(sorted(self.fetch_all(pop3)), [DOTTED, DOTTED.replace(b"a@", b"b@")])

        with smtplib.SMTP(HOST, gateway.smtp_port, timeout=SOCKET_TIMEOUT) as smtp:
            smtp.sendmail("c@example.org", [f"{USER}@example.com"], DOTTED)
        pop3 = poplib.POP3_SSL(SERVER_NAME, gateway.pop3s_port, context=context, timeout=SOCKET_TIMEOUT)
        self.assertEqual(self.fetch_all(pop3), [DOTTED])
        self.assertEqual(gateway.files("Mail"), [])

    def test_plain_clients_still_log_in_with_tls_on(self):
        gateway = self.start_gateway()
        with smtplib.SMTP(HOST, gateway.smtp_port, timeout=SOCKET_TIMEOUT) as smtp:
            smtp.sendmail("a@example.org", [f"{USER}@example.com"], DOTTED)
        pop3 = poplib.POP3(HOST, gateway.pop3_port, timeout=SOCKET_TIMEOUT)
        self.assertEqual(self.fetch_all(pop3), [DOTTED])

    def test_logins_can_be_kept_to_tls(self):
        gateway = self.start_gateway(RequireForLogin=1)
        pop3 = poplib.POP3(HOST, gateway.pop3_port, timeout=SOCKET_TIMEOUT)
        self.assertNotIn("USER", pop3.capa())
        with self.assertRaisesRegex(poplib.error_proto, "TLS is required"):
            pop3.user(USER)
        pop3.stls(context=client_context(gateway))
        self.assertIn("USER", pop3.capa())
        self.assertEqual(self.fetch_all(pop3), [])
        pop3 = poplib.POP3_SSL(SERVER_NAME, gateway.pop3s_port, context=client_context(gateway),
                               timeout=SOCKET_TIMEOUT)
        self.assertEqual(self.fetch_all(pop3), [])

    def test_fifty_megabytes_in_and_out(self):
        gateway = self.start_gateway()
        line = b"x" * 998 + b"\r\n"
        body = b"Subject: big\r\n\r\n" + line * (50 * 1024 * 1024 // len(line)) + b".lead\r\n"
        context = client_context(gateway)
        with smtplib.SMTP(SERVER_NAME, gateway.smtp_port, timeout=120) as smtp:
            smtp.starttls(context=context)
            smtp.sendmail("a@example.org", [f"{USER}@example.com"], body)
        pop3 = poplib.POP3_SSL(SERVER_NAME, gateway.pop3s_port, context=context, timeout=120)
        pop3.user(USER)
        pop3.pass_(PASSWORD)
        _, lines, _ = pop3.retr(1)
        fetched = b"".join(line + b"\r\n" for line in lines)
        self.assertEqual(hashlib.sha256(fetched).hexdigest(), hashlib.sha256(body).hexdigest())
        pop3.quit()


class OtherClients(TlsGatewayTestCase):

    def setUp(self):
        self.gateway = self.start_gateway()

    def test_swaks_starttls_and_implicit(self):
        swaks = require_tool("swaks")
        for mode, port in (("--tls", self.gateway.smtp_port), ("--tlsc", self.gateway.smtps_port)):
            self.run_client([swaks, "--server", f"{SERVER_NAME}:{port}", mode, "--tls-verify",
                             "--tls-ca-path", self.gateway.certificate, "--to", f"{USER}@example.com",
                             "--data", "Subject: swaks\n\n.\n..x\nend\n"])
        stored = [self.gateway.read("Mail", name) for name in self.gateway.files("Mail")]
        self.assertEqual(len(stored), 2)
        for content in stored:
            self.assertIn(b"\r\n\r\n.\r\n..x\r\nend\r\n", content)

    def test_curl_smtp_pop3_with_stls_and_pop3s(self):
        curl = require_tool("curl")
        message = os.path.join(self.gateway.root, "message")
        with open(message, "wb") as file:
            file.write(DOTTED)
        common = ["-sS", "--cacert", self.gateway.certificate, "--max-time", "60"]
        self.run_client([curl, *common, "--ssl-reqd", f"smtp://{SERVER_NAME}:{self.gateway.smtp_port}",
                         "--mail-from", "a@example.org", "--mail-rcpt", f"{USER}@example.com",
                         "-T", message])
        for url in (f"pop3://{SERVER_NAME}:{self.gateway.pop3_port}/1",
                    f"pop3s://{SERVER_NAME}:{self.gateway.pop3s_port}/1"):
            fetched = self.run_client([curl, *common, "--ssl-reqd", "-u", f"{USER}:{PASSWORD}", url]).stdout
            self.assertEqual(fetched, DOTTED, url)

    def test_openssl_s_client_starttls(self):
        openssl = require_tool("openssl")
        for protocol, port, commands, expected in (
                ("pop3", self.gateway.pop3_port, b"CAPA\r\nQUIT\r\n", b"+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n+OK\r\n"),
                ("smtp", self.gateway.smtp_port, b"EHLO again\r\nQUIT\r\n",
                 b"250-Quillmoor SMTP Server\r\n250-PIPELINING\r\n250-SIZE\r\n250-8BITMIME\r\n250-SMTPUTF8\r\n250 AUTH PLAIN LOGIN\r\n"
                 b"221 Closing\r\n")):
            result = self.run_client([openssl, "s_client", "-quiet", "-starttls", protocol,
                                      "-connect", f"{HOST}:{port}", "-verify_hostname", SERVER_NAME,
                                      "-CAfile", self.gateway.certificate, "-verify_return_error"],
                                     input=commands)
            self.assertTrue(result.stdout.endswith(expected), (protocol, result.stdout))

    def test_fetchmail_implicit_and_stls(self):
        fetchmail = require_tool("fetchmail")
        for index, (port, option) in enumerate(((self.gateway.pop3s_port, "ssl"),
                                                (self.gateway.pop3_port, "sslproto 'TLS1.2+'"))):
            with smtplib.SMTP(HOST, self.gateway.smtp_port, timeout=SOCKET_TIMEOUT) as smtp:
                smtp.sendmail("a@example.org", [f"{USER}@example.com"], DOTTED)
            delivered = os.path.join(self.gateway.root, f"delivered-{index}")
            rc_file = os.path.join(self.gateway.root, f"fetchmailrc-{index}")
            with open(rc_file, "w") as file:
                file.write(f'poll {SERVER_NAME} with protocol POP3 port {port} auth password'
                           f' timeout {int(SOCKET_TIMEOUT)}\n'
                           f'  user "{USER}" there with password "{PASSWORD}" is "{USER}" here\n'
                           f'  options fetchall no keep no rewrite no stripcr {option}'
                           f' sslcertck sslcertfile "{self.gateway.certificate}"\n'
                           f'  mda "/bin/sh -c \'cat > {delivered}\'"\n')
            os.chmod(rc_file, 0o600)
            self.run_client([fetchmail, "--fetchmailrc", rc_file, "--nosyslog", "--invisible",
                             "--idfile", os.path.join(self.gateway.root, "fetchids"),
                             "--pidfile", os.path.join(self.gateway.root, "fetchmail.pid")],
                            env=self.gateway.environment())
            with open(delivered, "rb") as file:
                self.assertEqual(file.read(), DOTTED, option)
            self.gateway.wait_serving("pop3")
        self.assertEqual(self.gateway.files("Mail"), [])


class TlsOff(GatewayTestCase):

    def test_dialects_and_ports_are_as_without_tls(self):
        for tls in (None, {"Enabled": 0}):
            gateway = self.make_gateway(tls=tls)
            gateway.make_store()
            gateway.start()
            sock = greeted_connection(gateway.smtp_port, SMTP_GREETING)
            for line, reply in ((b"EHLO x", b"250-Quillmoor SMTP Server\r\n250-PIPELINING\r\n250-SIZE\r\n"
                                          b"250-8BITMIME\r\n250-SMTPUTF8\r\n250 AUTH PLAIN LOGIN\r\n"),
                                (b"STARTTLS", b"500 Pardon?\r\n"),
                                (b"QUIT", b"221 Closing\r\n")):
                sock.sendall(line + b"\r\n")
                last_line = reply.split(b"\r\n")[-2] + b"\r\n"
                self.assertEqual(read_until(sock, last_line), reply, (tls, line))
            sock.close()
            sock = greeted_connection(gateway.pop3_port, POP3_GREETING)
            sock.sendall(b"CAPA\r\nSTLS\r\nQUIT\r\n")
            self.assertEqual(read_until(sock, b"-ERR\r\n+OK\r\n"),
                             b"+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n-ERR\r\n+OK\r\n", tls)
            sock.close()
            for port in (gateway.smtps_port, gateway.pop3s_port):
                with self.assertRaises(ConnectionRefusedError, msg=(tls, port)):
                    connect(port).close()
            self.assertFalse(os.path.exists(gateway.certificate))
            gateway.stop()


class ProtectedKey(GatewayTestCase):
    """A key that needs a passphrase turns TLS off at once: nobody is there to type it, and a
    prompt on the terminal would hold the start before any port listens."""

    def test_is_refused_without_a_prompt_from_a_terminal_and_without_one(self):
        openssl = require_tool("openssl")
        for on_terminal in (True, False):
            gateway = self.make_gateway(tls={"Enabled": 1, "RequireForLogin": 1})
            certificate, key = (os.path.join(gateway.root, name) for name in ("own.crt", "own.key"))
            self.run_client([openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                             "-subj", "/CN=localhost", "-days", "30", "-passout", "pass:typed secret",
                             "-keyout", key, "-out", certificate])
            gateway.tls.update(CertFile=certificate, KeyFile=key)
            gateway.write_settings({})
            gateway.make_store()
            controller, terminal = pty.openpty() if on_terminal else (None, None)
            for fd in (controller, terminal):
                if fd is not None:
                    self.addCleanup(os.close, fd)  # closing it first would hang the program up
            gateway.start(terminal=terminal)
            self.assertIn(f"TLS is off: the key is protected by a passphrase ({key})", gateway.stderr(), on_terminal)
            sock = greeted_connection(gateway.pop3_port, POP3_GREETING)
            sock.sendall(b"USER sales\r\n")
            self.assertEqual(read_until(sock, b"\r\n"),
                             b"-ERR TLS is required to log in, and TLS is off on this server\r\n", on_terminal)
            sock.close()
            if on_terminal:
                os.set_blocking(controller, False)
                try:
                    shown = os.read(controller, 4096)
                except BlockingIOError:
                    shown = b""
                self.assertEqual(shown, b"", "the program wrote to its terminal")
            self.assertEqual(gateway.stop(), 0, on_terminal)


class BadPeers(TlsGatewayTestCase):
    """Each fault ends that conversation only: the next peer is served at once, nothing is kept."""

    def assert_service_free(self, gateway):
        # The bound is far below any of the program's own time limits, yet leaves a loaded
        # machine the time to get the program scheduled.
        for port, greeting, reply in ((gateway.smtp_port, SMTP_GREETING, b"221 "),
                                      (gateway.pop3_port, POP3_GREETING, b"+OK")):
            sock = greeted_connection(port, greeting, deadline=10)
            sock.sendall(b"QUIT\r\n")
            self.assertTrue(read_until(sock, b"\r\n").startswith(reply))
            sock.close()
        self.assertEqual(gateway.files("Mail"), [])

    def test_old_protocols_are_refused(self):
        gateway = self.start_gateway()
        for version in (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.load_verify_locations(gateway.certificate)
            try:
                context.set_ciphers("DEFAULT:@SECLEVEL=0")
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", DeprecationWarning)  # what this test offers on purpose
                    context.minimum_version = version
                    context.maximum_version = version
            except (ValueError, ssl.SSLError):
                self.skipTest(f"this Python cannot offer {version.name}")
            for port in (gateway.smtps_port, gateway.pop3s_port):
                with self.assertRaises(ssl.SSLError, msg=(version, port)):
                    with context.wrap_socket(connect(port), server_hostname=SERVER_NAME) as sock:
                        sock.recv(1)
                self.assert_service_free(gateway)

    def test_close_without_close_notify_in_the_middle_of_a_message(self):
        gateway = self.start_gateway()
        for port, implicit in ((gateway.smtps_port, True), (gateway.smtp_port, False)):
            raw = connect(port)
            if not implicit:
                self.assertEqual(read_until(raw, b"\r\n"), SMTP_GREETING)
                raw.sendall(b"STARTTLS\r\n")
                self.assertEqual(read_until(raw, b"\r\n"), b"220 Ready to start TLS\r\n")
            sock = client_context(gateway).wrap_socket(raw, server_hostname=SERVER_NAME)
            if implicit:
                self.assertEqual(read_until(sock, b"\r\n"), SMTP_GREETING)
            for line in (b"MAIL FROM:<a@b>", b"RCPT TO:<sales@x>", b"DATA"):
                sock.sendall(line + b"\r\n")
                read_until(sock, b"\r\n")
            sock.sendall(b"Subject: cut off\r\n\r\nhalf a message\r\n")
            # Closing the descriptor under the TLS layer: no close_notify goes out.
            os.close(sock.detach())
            self.assert_service_free(gateway)


if __name__ == "__main__":
    unittest.main()
