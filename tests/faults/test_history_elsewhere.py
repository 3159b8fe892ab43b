"""`History` on another file system than `Mail` (a second disk, a mount point): DELE archives by
copying, and a copy that does not fit leaves the message waiting in `Mail` with "-ERR", never
deleted. The program runs with a tmpfs mounted on its `History` in a private mount namespace
(see test_full_disk); skipped where none can be made."""

import os
import subprocess
import unittest

from harness import GatewayTestCase, program_path
from mailclient import Pop3Client, SmtpClient, message_lines, stored_bytes
from test_full_disk import private_mount_namespace

HISTORY_SIZE = 1 << 20
USER = b"archive"
PASSWORD = "archive-secret"


class HistoryElsewhere(GatewayTestCase):

    def setUp(self):
        namespace, reason = private_mount_namespace()
        if reason:
            self.skipTest(reason)
        self.gateway = self.make_gateway()
        self.gateway.make_store()
        self.gateway.set_password(USER.decode(), PASSWORD)
        script = 'mount -t tmpfs -o size=%d tmpfs History && exec "$0"' % HISTORY_SIZE
        with open(self.gateway.stderr_path, "wb") as err:
            self.gateway.process = subprocess.Popen(
                [*namespace, "sh", "-c", script, program_path("MAILNOOK")],
                cwd=self.gateway.workdir, env=self.gateway.environment(), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=err)
        self.gateway.wait_serving("smtp")
        self.gateway.wait_serving("pop3")
        # The tmpfs exists only in the program's mount namespace.
        self.history = f"/proc/{self.gateway.process.pid}/cwd/History"
        self.assertNotEqual(os.stat(self.history).st_dev, os.stat(self.gateway.path("Mail")).st_dev,
                            "History is not on a file system of its own")

    def deliver(self, serial, size):
        lines = message_lines(serial, size)
        client = SmtpClient(self.gateway.smtp_port)
        self.assertEqual(client.send_message(USER, lines), b"250 OK\r\n")
        client.quit()
        return stored_bytes(lines)

    def dele_of_the_one_message(self):
        client = Pop3Client(self.gateway.pop3_port, USER, PASSWORD.encode())
        self.assertEqual(client.count(), 1)
        reply = client.command(b"DELE 1")
        client.quit()
        return reply

    def test_dele_copies_into_history_and_keeps_what_it_cannot_copy(self):
        content = self.deliver(1, 2_000)
        archived, = self.gateway.files("Mail")
        self.assertEqual(self.dele_of_the_one_message(), b"+OK\r\n")
        self.assertEqual(self.gateway.files("Mail"), [])
        with open(os.path.join(self.history, archived), "rb") as file:
            self.assertEqual(file.read(), content)

        filler = os.path.join(self.history, "filler")
        with open(filler, "wb") as file:
            stat = os.statvfs(self.history)
            file.write(b"\0" * (stat.f_bavail * stat.f_frsize))
        content = self.deliver(2, 200_000)
        name, = self.gateway.files("Mail")
        self.assertEqual(self.dele_of_the_one_message(), b"-ERR\r\n")
        self.assertEqual(self.gateway.read("Mail", name), content, "the message left Mail")
        self.assertEqual(sorted(os.listdir(self.history)), sorted([archived, "filler"]),
                         "a partial copy stayed in History")

        os.unlink(filler)
        self.assertEqual(self.dele_of_the_one_message(), b"+OK\r\n")
        self.assertEqual(self.gateway.files("Mail"), [])
        with open(os.path.join(self.history, name), "rb") as file:
            self.assertEqual(file.read(), content)
        self.assertEqual(self.gateway.stop(), 0, self.gateway.stderr())


if __name__ == "__main__":
    unittest.main()
