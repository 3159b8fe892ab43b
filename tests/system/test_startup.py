"""The built program's start, single-instance rule, listeners and orderly end."""

import errno
import os
import signal
import socket
import sys
import time
import unittest

from harness import (HOST, POP3_GREETING, SMTP_GREETING, START_TIMEOUT, STOP_TIMEOUT, GatewayTestCase,
                     connect, greeted_connection, quit_service, read_until)

DEFAULTS = {"LogSends": "0", "LogRecvs": "0", "LogMsgs": "1", "Alarm": "1", "NotifyNewMail": "1"}

# service: its settings key, greeting, reply to NOOP and the start of the reply to QUIT
SERVICES = {
    "smtp": ("SmtpPort", SMTP_GREETING, b"250 OK\r\n", b"221 "),
    "pop3": ("Pop3Port", POP3_GREETING, b"+OK\r\n", b"+OK"),
}


def port_of(gateway, service):
    return gateway.smtp_port if service == "smtp" else gateway.pop3_port


def catches(pid, signum):
    """Whether the process has a handler for the signal (until then the signal would kill it)."""
    with open(f"/proc/{pid}/status") as status:
        caught = int(next(line for line in status if line.startswith("SigCgt:")).split()[1], 16)
    return bool(caught >> (signum - 1) & 1)


class StartAndEnd(GatewayTestCase):

    def test_signal_writes_the_switches_as_held_and_keeps_the_network_keys(self):
        cases = [
            # (signal, stored switches, switches written back)
            (signal.SIGTERM, {}, DEFAULTS),
            # A value that is not on or off leaves the default, which is written back.
            (signal.SIGTERM, {"Alarm": "5"}, DEFAULTS),
            (signal.SIGINT, {"LogSends": "1", "LogRecvs": "1", "LogMsgs": "0", "Alarm": "0", "NotifyNewMail": "0"},
             {"LogSends": "1", "LogRecvs": "1", "LogMsgs": "0", "Alarm": "0", "NotifyNewMail": "0"}),
            (signal.SIGHUP, {"LogSends": "yes", "LogRecvs": "On", "LogMsgs": "false", "Alarm": "no", "NotifyNewMail": "off"},
             {"LogSends": "1", "LogRecvs": "1", "LogMsgs": "0", "Alarm": "0", "NotifyNewMail": "0"}),
        ]
        for signum, stored, written in cases:
            with self.subTest(signal=signum.name, stored=stored):
                gateway = self.make_gateway(settings=stored)
                gateway.make_store()
                network_before = gateway.read_settings()["Network"]
                gateway.start()
                self.assertEqual(gateway.stop(signum), 0, gateway.stderr())
                settings = gateway.read_settings()
                self.assertEqual(settings.get("Settings"), written)
                self.assertEqual(settings.get("Network"), network_before)

    def test_an_unreadable_switch_is_reported_on_standard_error_and_others_take_effect(self):
        gateway = self.make_gateway(settings={"LogSends": "sometimes"}, tls={"Enabled": "true"})
        gateway.make_store()
        gateway.start()
        sender = greeted_connection(gateway.smtp_port, SMTP_GREETING)
        self.addCleanup(sender.close)
        sender.sendall(b"EHLO x\r\nQUIT\r\n")
        self.assertRegex(read_until(sender), rb"\r\n250[ -]STARTTLS\r\n", "Enabled=true left TLS off")
        self.assertEqual(gateway.stop(), 0, gateway.stderr())
        self.assertIn("Mailnook: Settings: [Settings] LogSends=sometimes is not 1/0, true/false, yes/no or on/off;"
                      " using 0\n", gateway.stderr())
        self.assertNotIn("Enabled", gateway.stderr())

    def test_signal_during_conversations_ends_them_and_leaves_the_spool_file(self):
        gateway = self.make_gateway()
        gateway.make_store()
        gateway.start()
        sender = greeted_connection(gateway.smtp_port, SMTP_GREETING)
        self.addCleanup(sender.close)
        sender.sendall(b"DATA\r\n")
        self.assertEqual(read_until(sender, b"\r\n"), b"354 \r\n")
        sender.sendall(b"a line of a message\r\n")
        reader = greeted_connection(gateway.pop3_port, POP3_GREETING)
        self.addCleanup(reader.close)

        self.assertEqual(gateway.stop(signal.SIGTERM), 0, gateway.stderr())
        for peer in (sender, reader):
            self.assertEqual(read_until(peer), b"", "a peer received bytes at the end")
        self.assertEqual(gateway.read_settings().get("Settings"), DEFAULTS)
        spool_files = gateway.files("Mail")
        self.assertEqual(len(spool_files), 1, spool_files)
        self.assertRegex(spool_files[0], r"^SMP[0-9A-F]{1,4}\.TMP$")
        # The line may or may not have been read before the signal, but never partly.
        self.assertIn(gateway.read("Mail", spool_files[0]), (b"", b"a line of a message\r\n"))

    def test_missing_store_is_reported_and_created_at_start(self):
        gateway = self.make_gateway()
        gateway.start()
        self.assertIn("Mailnook: Warning Mail directory not found.\nI will create it for you.",
                      gateway.stderr())
        self.assertTrue(os.path.isdir(gateway.path("Mail")), "Mail was not created")
        self.assertTrue(os.path.isdir(gateway.path("History")), "History was not created")
        self.assertEqual(gateway.stop(), 0)

    def test_a_signal_while_the_first_start_box_is_up_ends_the_program_in_order(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                gateway = self.make_gateway(qt_platform="minimal")
                gateway.process = gateway.launch()
                # The handlers come before the box, and the box before the directories are made
                # and the services start; the pause lets a start that no box holds make Mail.
                end = time.monotonic() + START_TIMEOUT
                while not catches(gateway.process.pid, signum) and time.monotonic() < end:
                    time.sleep(0.05)
                self.assertTrue(catches(gateway.process.pid, signum), f"{signum.name} is not handled")
                time.sleep(0.5)
                self.assertIsNone(gateway.process.poll(), gateway.stderr())
                self.assertFalse(os.path.exists(gateway.path("Mail")), "no box held the start")

                # A signal the box's loop leaves unhandled holds the program until the box is
                # answered, which here is never.
                started = time.monotonic()
                gateway.process.send_signal(signum)
                self.assertEqual(gateway.process.wait(timeout=STOP_TIMEOUT), 0)
                gateway.process = None
                print(f"\n{signum.name} during the first-start box: ended after "
                      f"{time.monotonic() - started:.2f}s", file=sys.stderr)
                self.assertEqual(gateway.read_settings().get("Settings"), DEFAULTS)
                self.assertTrue(os.path.isdir(gateway.path("Mail")), "the box's promise was not kept")

    def test_second_start_ends_silently_and_leaves_the_first_serving(self):
        gateway = self.make_gateway()
        gateway.make_store()
        gateway.start()
        with open(gateway.settings_path, "rb") as file:
            settings_before = file.read()
        settings_stat = os.stat(gateway.settings_path)

        # A working directory without Mail: a second instance that went as far as counting the
        # spool would create it.
        other_dir = os.path.join(gateway.root, "second")
        os.mkdir(other_dir)
        out_path = os.path.join(gateway.root, "second.out")
        err_path = os.path.join(gateway.root, "second.err")
        second = gateway.launch(workdir=other_dir, stdout_path=out_path, stderr_path=err_path)
        try:
            code = second.wait(timeout=20)
        finally:
            if second.poll() is None:
                second.kill()
                second.wait(timeout=20)
        self.assertEqual(code, 0)
        for path in (out_path, err_path):
            with open(path, "rb") as file:
                self.assertEqual(file.read(), b"", f"the second start wrote to {path}")
        self.assertEqual(os.listdir(other_dir), [])
        with open(gateway.settings_path, "rb") as file:
            self.assertEqual(file.read(), settings_before)
        self.assertEqual(os.stat(gateway.settings_path).st_mtime_ns, settings_stat.st_mtime_ns)

        self.assertIsNone(gateway.process.poll(), "the first instance ended")
        gateway.wait_serving("smtp")
        gateway.wait_serving("pop3")
        self.assertEqual(gateway.stop(), 0)

    def test_taken_port_is_reported_and_the_other_service_works(self):
        for taken, working in (("smtp", "pop3"), ("pop3", "smtp")):
            with self.subTest(taken=taken):
                gateway = self.make_gateway()
                gateway.make_store()
                holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                self.addCleanup(holder.close)
                holder.bind((HOST, port_of(gateway, taken)))
                holder.listen(1)

                gateway.start(wait_for=(working,))
                expected = (f"Mailnook: Can't listen on port {port_of(gateway, taken)}: "
                            f"{os.strerror(errno.EADDRINUSE)}\n")
                self.assertEqual(gateway.stderr().count(expected), 1, gateway.stderr())
                gateway.wait_serving(working)  # still serving after its first peer
                self.assertEqual(gateway.stop(), 0)


class OnePeerPerService(GatewayTestCase):

    def setUp(self):
        self.gateway = self.make_gateway()
        self.gateway.make_store()
        self.gateway.start()

    def assert_refused(self, port):
        with connect(port) as refused:
            try:
                received = refused.recv(1)
            except ConnectionResetError:
                self.fail("the refused peer was reset instead of seeing an orderly close")
            self.assertEqual(received, b"", "the refused peer received bytes")

    def test_a_busy_service_refuses_the_next_peer_and_greets_it_after_the_first_left(self):
        for service, (_, greeting, noop_reply, quit_reply) in SERVICES.items():
            for leaves_by in ("QUIT", "closing"):
                with self.subTest(service=service, leaves_by=leaves_by):
                    port = port_of(self.gateway, service)
                    first = greeted_connection(port, greeting)
                    self.assert_refused(port)

                    # The first peer's conversation was not disturbed by the refusal.
                    first.sendall(b"NOOP\r\n")
                    self.assertEqual(read_until(first, b"\r\n"), noop_reply)

                    if leaves_by == "QUIT":
                        # After QUIT the service has closed before the peer sees EOF, so the
                        # very next peer must be greeted.
                        quit_service(first, quit_reply)
                        with connect(port) as following:
                            self.assertEqual(read_until(following, b"\r\n"), greeting)
                    else:
                        # The service learns of the close only when it reads it: a peer that
                        # comes at once may still be refused, so retry within a bound.
                        first.close()
                        following = greeted_connection(port, greeting)
                        following.close()
                    self.gateway.wait_serving(service)


class BothFamilies(GatewayTestCase):

    def test_both_services_serve_ipv6_and_ipv4_with_one_peer_across_them(self):
        if not socket.has_ipv6 or not ipv6_loopback_works():
            self.skipTest("this machine has no IPv6 loopback")
        gateway = self.make_gateway(listen_address="")  # the default: every address
        gateway.make_store()
        gateway.start()
        for service, (_, greeting, noop_reply, quit_reply) in SERVICES.items():
            for first_host, second_host in (("::1", HOST), (HOST, "::1")):
                with self.subTest(service=service, first=first_host):
                    port = port_of(gateway, service)
                    first = socket.create_connection((first_host, port), timeout=10)
                    self.assertEqual(read_until(first, b"\r\n"), greeting)
                    with socket.create_connection((second_host, port), timeout=10) as second:
                        self.assertEqual(second.recv(1), b"", "the second peer was served")
                    first.sendall(b"NOOP\r\n")
                    self.assertEqual(read_until(first, b"\r\n"), noop_reply)
                    quit_service(first, quit_reply)


def ipv6_loopback_works():
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
        try:
            probe.bind(("::1", 0))
        except OSError:
            return False
    return True


if __name__ == "__main__":
    unittest.main()
