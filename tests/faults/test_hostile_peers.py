"""Peers that stall, trickle, never end a line or flood the listener: the program frees itself,
stores nothing partial and keeps serving."""

import os
import signal
import socket
import sys
import time
import unittest

from harness import (HOST, POP3_GREETING, SMTP_GREETING, GatewayTestCase, connect,
                     greeted_connection, quit_service)
from mailclient import (Pop3Client, SmtpClient, message_lines, open_descriptors, stored_bytes,
                        stuffed)

USER = b"peer"
PASSWORD = b"peer-password"
SEND_BOUND = 60.0          # how long the program waits for a peer that takes no byte
FREED_DEADLINE = SEND_BOUND + 60.0
# A program that the stalled send holds greets the other service and ends only after the send
# bound; one that is not held takes milliseconds, a loaded machine a fraction of a second.
HELD_BOUND = 10.0
ATTEMPTS = 10_000
LINE_BOUND = 1 << 20


def wakeups(descriptors):
    return sum(1 for target in descriptors.values() if target == "anon_inode:[eventfd]")


def without_wakeups(descriptors):
    return {fd: target for fd, target in descriptors.items() if target != "anon_inode:[eventfd]"}


def wait_until(condition, timeout=10.0):
    """Polls a condition the program reaches on its own shortly; bounded."""
    end = time.monotonic() + timeout
    while not condition() and time.monotonic() < end:
        time.sleep(0.02)
    return condition()


def processor_seconds(pid):
    """User and system time the process (all its threads) has used so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class HostilePeers(GatewayTestCase):

    def setUp(self):
        self.gateway = self.make_gateway()
        self.gateway.make_store()
        self.gateway.set_password(USER.decode(), PASSWORD.decode())

    def port(self, service):
        return self.gateway.smtp_port if service == "smtp" else self.gateway.pop3_port

    def stall_pop3_retrieval(self):
        """A POP3 client that asks for a large message and then reads nothing."""
        big = bytes(range(32, 127)) * 2 + b"\r\n"
        self.gateway.place_messages(USER.decode(), [big * (50_000_000 // len(big))])
        self.gateway.start()
        client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(client.close)
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        client.settimeout(10)
        client.connect((HOST, self.gateway.pop3_port))
        for line in (b"", b"USER " + USER, b"PASS " + PASSWORD, b"RETR 1"):
            if line:
                client.sendall(line + b"\r\n")
            self.assertTrue(client.recv(5).startswith(b"+OK"), line)
        # Whatever the kernel buffers hold, the program's send is blocked once they are full.
        time.sleep(0.5)

    def stall_smtp_pipeline(self):
        """An SMTP peer that pipelines commands and never reads a reply."""
        self.gateway.start()
        client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(client.close)
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        client.connect((HOST, self.gateway.smtp_port))
        client.settimeout(0.2)
        commands = b"NOOP\r\n" * 100_000
        sent = 0
        end = time.monotonic() + 10
        # Far more replies than the kernel buffers of both ends hold; stops once the program
        # takes no more (its send is blocked and it no longer reads).
        while sent < 20_000_000 and time.monotonic() < end:
            try:
                sent += client.send(commands)
            except TimeoutError:
                break
        self.assertGreater(sent, 1_000_000, "the program never stopped taking commands")

    def assert_only_its_own_service_is_held(self, name, other_port, other_greeting):
        """While a stalled send waits, the other service greets at once and SIGTERM ends the
        program in order."""
        started = time.monotonic()
        other = greeted_connection(other_port, other_greeting, deadline=HELD_BOUND)
        greeted = time.monotonic() - started
        other.close()
        self.assertLess(greeted, HELD_BOUND)

        started = time.monotonic()
        self.gateway.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.gateway.process.wait(timeout=HELD_BOUND), 0)
        ended = time.monotonic() - started
        self.gateway.process = None
        print(f"\n{name}: the other service greeted after {greeted:.2f}s, "
              f"SIGTERM ended the program after {ended:.2f}s", file=sys.stderr)

    def test_a_slow_pop3_reader_holds_only_pop3(self):
        self.stall_pop3_retrieval()
        self.assert_only_its_own_service_is_held("slow POP3 reader", self.gateway.smtp_port, SMTP_GREETING)

    def test_an_smtp_peer_that_never_reads_holds_only_smtp(self):
        self.stall_smtp_pipeline()
        self.assert_only_its_own_service_is_held("SMTP peer that never reads", self.gateway.pop3_port,
                                                 POP3_GREETING)

    def test_a_client_that_stops_reading_a_large_retrieval_frees_its_service(self):
        self.stall_pop3_retrieval()
        stalled = time.monotonic()

        quit_service(greeted_connection(self.gateway.pop3_port, POP3_GREETING, deadline=FREED_DEADLINE), b"+OK")
        freed = time.monotonic() - stalled
        pop3 = Pop3Client(self.gateway.pop3_port, USER, PASSWORD)
        print(f"\nstalled retrieval: POP3 served again {freed:.1f}s after the client stopped "
              f"reading (send bound {SEND_BOUND:.0f}s)", file=sys.stderr)
        # The stalled conversation is over: the message is still there for the next client.
        self.assertEqual(pop3.count(), 1)
        pop3.quit()
        self.assertEqual(self.gateway.files("Mail"), ["SMP1.peer"])
        self.assertEqual(self.gateway.stop(), 0)

    def test_a_peer_that_sends_one_byte_at_a_time_is_served_exactly(self):
        self.gateway.start()
        lines = message_lines(7, 3000)
        conversations = [
            ("smtp", [(b"HELO trickle\r\n", b"250 OK\r\n"),
                      (b"MAIL FROM:<a@b>\r\n", b"250 OK\r\n"),
                      (b"RCPT TO:<" + USER + b"@b>\r\n", b"250 OK\r\n"),
                      (b"DATA\r\n", b"354 \r\n"),
                      (stuffed(lines), b"250 OK\r\n"),
                      (b"QUIT\r\n", b"221 Closing\r\n")]),
            ("pop3", [(b"USER " + USER + b"\r\n", b"+OK\r\n"),
                      (b"PASS " + PASSWORD + b"\r\n", b"+OK\r\n"),
                      (b"RETR 1\r\n", b"+OK\r\n" + stuffed(lines)),
                      (b"QUIT\r\n", b"+OK\r\n")]),
        ]
        for service, exchanges in conversations:
            with self.subTest(service=service):
                sock = greeted_connection(self.port(service),
                                          SMTP_GREETING if service == "smtp" else POP3_GREETING)
                with sock:
                    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    for request, reply in exchanges:
                        for index in range(len(request)):
                            sock.sendall(request[index:index + 1])
                        received = b""
                        while len(received) < len(reply):
                            chunk = sock.recv(65536)
                            if not chunk:
                                break
                            received += chunk
                        self.assertEqual(received, reply, request[:40])
        self.assertEqual(self.gateway.read("Mail", self.gateway.files("Mail")[0]), stored_bytes(lines))

    def test_a_line_that_never_ends_closes_the_connection_and_stores_nothing(self):
        self.gateway.start()
        # Bare CR and LF do not end a line; they must not help the flood past the bound.
        flood = (b"x" * 1000 + b"\r" + b"y" * 1000 + b"\n") * (LINE_BOUND // 2002 + 64)
        cases = [
            ("smtp", "command", []),
            ("smtp", "message", [b"RCPT TO:<" + USER + b"@b>", b"DATA"]),
            ("pop3", "command", [b"USER " + USER]),
        ]
        for service, where, preface in cases:
            with self.subTest(service=service, where=where):
                greeting = SMTP_GREETING if service == "smtp" else POP3_GREETING
                sock = greeted_connection(self.port(service), greeting)
                with sock:
                    for line in preface:
                        sock.sendall(line + b"\r\n")
                        self.assertNotEqual(sock.recv(100), b"", line)
                    try:
                        sock.sendall(flood)
                        self.assertEqual(sock.recv(100), b"", "the flood was answered")
                    except (BrokenPipeError, ConnectionResetError):
                        pass  # closed while we still sent: just as good
                # The spool file goes just after the close that the client has seen.
                self.assertTrue(wait_until(lambda: self.gateway.files("Mail") == []),
                                f"the cut-off message left {self.gateway.files('Mail')}")
                self.gateway.wait_serving(service)

    def test_a_data_line_of_lone_carriage_returns_logged_holds_up_nothing(self):
        """With "Received Data" on, the log breaks a megabyte of lone CRs into lines while the
        other service greets at once, and the message is stored as sent."""
        self.gateway = self.make_gateway(settings={"LogRecvs": "1"})
        self.gateway.make_store()
        self.gateway.start()
        line = b"\r" * (LINE_BOUND - 16)
        sender = SmtpClient(self.gateway.smtp_port)
        sender.expect(b"RCPT TO:<" + USER + b"@b>", b"250 OK\r\n")
        sender.expect(b"DATA", b"354 \r\n")
        sender.sock.sendall(line + b"\r\n")
        time.sleep(0.3)  # the program is then at the line (a search at every CR took seconds)
        started = time.monotonic()
        quit_service(greeted_connection(self.gateway.pop3_port, POP3_GREETING), b"+OK")
        greeted = time.monotonic() - started
        print(f"\nlone-CR data line logged: POP3 greeted after {greeted:.3f}s", file=sys.stderr)
        self.assertLess(greeted, 1.0)
        sender.expect(b".", b"250 OK\r\n")
        sender.quit()
        self.assertEqual(self.gateway.read("Mail", "SMP1.peer"), line + b"\r\n")

    def test_connection_attempts_while_busy_are_all_refused_and_leak_no_descriptor(self):
        self.gateway.start()
        pid = self.gateway.process.pid
        for service in ("smtp", "pop3"):
            with self.subTest(service=service):
                greeting = SMTP_GREETING if service == "smtp" else POP3_GREETING
                busy = SmtpClient(self.port(service)) if service == "smtp" else \
                    Pop3Client(self.port(service), USER, PASSWORD)
                before = open_descriptors(pid)
                outcomes = {}
                for _ in range(ATTEMPTS):
                    outcome = self.attempt(self.port(service))
                    outcomes[outcome] = outcomes.get(outcome, 0) + 1
                self.assertEqual(outcomes, {"closed without a byte": ATTEMPTS})
                # The refusals may still be closing on the program's side: let them settle.
                after = open_descriptors(pid)
                end = time.monotonic() + 10
                while without_wakeups(after) != without_wakeups(before) and time.monotonic() < end:
                    time.sleep(0.05)
                    after = open_descriptors(pid)
                self.assertEqual(without_wakeups(after), without_wakeups(before),
                                 "descriptors of the program changed")
                # Qt paints the log on its own pool of threads, each with a wake-up eventfd;
                # the pool is bounded by the number of processors.
                self.assertLessEqual(wakeups(after), wakeups(before) + os.cpu_count())

                busy.expect(b"NOOP", b"250 OK\r\n" if service == "smtp" else b"+OK\r\n")
                busy.quit()
                following = greeted_connection(self.port(service), greeting)
                following.close()

    def test_an_urgent_byte_is_ordinary_data_and_costs_no_processor_time(self):
        self.gateway.start()
        pid = self.gateway.process.pid
        # After the urgent byte the rest of the line: the byte is read in place, as the line "!".
        cases = (("smtp", SMTP_GREETING, b"NOOP", b"500 Pardon?\r\n250 OK\r\n"),
                 ("pop3", POP3_GREETING, b"USER " + USER, b"-ERR\r\n+OK\r\n"))
        for service, greeting, command, replies in cases:
            with self.subTest(service=service):
                sock = greeted_connection(self.port(service), greeting)
                self.addCleanup(sock.close)
                sock.settimeout(5)
                before = processor_seconds(pid)
                sock.send(b"!", socket.MSG_OOB)
                sock.sendall(b"\r\n" + command + b"\r\n")
                received = b""
                while len(received) < len(replies):
                    chunk = sock.recv(100)
                    if not chunk:
                        break
                    received += chunk
                self.assertEqual(received, replies)
                time.sleep(1.0)  # a readiness left unconsumed would spin meanwhile
                used = processor_seconds(pid) - before
                print(f"\n{service}: urgent byte and reply cost {used:.2f}s of processor time", file=sys.stderr)
                self.assertLess(used, 0.5)
                sock.close()
                self.gateway.wait_serving(service)

    @staticmethod
    def attempt(port):
        try:
            with connect(port) as sock:
                return "closed without a byte" if sock.recv(1) == b"" else "received bytes"
        except ConnectionResetError:
            return "reset"
        except OSError as error:
            return f"failed: {error}"


if __name__ == "__main__":
    unittest.main()
