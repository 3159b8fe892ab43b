"""The store on a small tmpfs that fills up during DATA: the message is refused with "451",
nothing partial bears a message name, the program keeps serving, and once there is room again
the next message is stored. The program runs in a private mount namespace (inside a user
namespace of its own when the test runs as a normal user); skipped where neither can be made.
The same under a file size limit, which a normal user can set: a write past it fails instead of
ending the program."""

import os
import resource
import subprocess
import unittest

from harness import GatewayTestCase, program_path
from mailclient import SmtpClient, message_lines, serial_of, stored_bytes

TMPFS_SIZE = 4 << 20
USER = b"disk"


def private_mount_namespace():
    """The command that runs its arguments in a mount namespace of their own, in which they may
    mount a tmpfs, and None; or None and why there is none here. Root needs only the mount
    namespace; a normal user also gets a user namespace, in which it is root for its mounts."""
    command = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        command[1:1] = ["--user", "--map-root-user"]
    probe = subprocess.run(command + ["mount", "-t", "tmpfs", "tmpfs", "/mnt"], capture_output=True, timeout=30)
    if probe.returncode != 0:
        return None, f"{' '.join(command)} cannot mount: {probe.stderr.decode(errors='replace').strip()}"
    return command, None


class FullDisk(GatewayTestCase):

    def setUp(self):
        namespace, reason = private_mount_namespace()
        if reason:
            self.skipTest(reason)
        self.gateway = self.make_gateway()
        # The tmpfs exists only in the program's mount namespace: it is reached through the
        # program's working directory in /proc.
        script = ('mount -t tmpfs -o size=%d tmpfs "$0" && cd "$0" && mkdir Mail History && exec "$1"'
                  % TMPFS_SIZE)
        with open(self.gateway.stderr_path, "wb") as err:
            self.gateway.process = subprocess.Popen(
                [*namespace, "sh", "-c", script,
                 self.gateway.workdir, program_path("MAILNOOK")],
                env=self.gateway.environment(), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=err)
        self.gateway.wait_serving("smtp")
        self.store = f"/proc/{self.gateway.process.pid}/cwd"
        self.assertTrue(os.path.isdir(os.path.join(self.store, "Mail")), "the tmpfs is not there")

    def fill(self, leave):
        """Fills the tmpfs until about `leave` bytes are free; returns the filler's path."""
        path = os.path.join(self.store, "filler")
        stat = os.statvfs(self.store)
        size = max(0, stat.f_bavail * stat.f_frsize - leave)
        with open(path, "wb") as filler:
            filler.write(b"\0" * size)
        return path

    def mail(self):
        return sorted(os.listdir(os.path.join(self.store, "Mail")))

    def test_a_message_that_does_not_fit_is_refused_and_the_next_one_is_stored(self):
        cases = [
            # (what the disk has left, the message's size)
            ("room for part of a large message", 200_000, 1_000_000),
            ("room for part of a small message", 8_000, 30_000),
            ("no room at all", 0, 3_000),
        ]
        client = SmtpClient(self.gateway.smtp_port)
        self.addCleanup(client.close)
        client.expect(b"HELO disk", b"250 OK\r\n")
        serial = 0
        for name, leave, size in cases:
            with self.subTest(name):
                filler = self.fill(leave)
                serial += 1
                reply = client.send_message(USER, message_lines(serial, size))
                self.assertEqual(reply, b"451 \r\n")
                names = [entry for entry in self.mail() if not entry.endswith(".TMP")]
                self.assertEqual(names, [], "a refused message bears a message name")
                client.expect(b"NOOP", b"250 OK\r\n")

                os.unlink(filler)
                # A spool file whose close failed stays behind (never under a message name).
                for leftover in [entry for entry in self.mail() if entry.endswith(".TMP")]:
                    os.unlink(os.path.join(self.store, "Mail", leftover))
                serial += 1
                lines = message_lines(serial, size)
                self.assertEqual(client.send_message(USER, lines), b"250 OK\r\n")
                stored = self.mail()
                self.assertEqual(len(stored), 1, stored)
                with open(os.path.join(self.store, "Mail", stored[0]), "rb") as file:
                    content = file.read()
                self.assertEqual(serial_of(content), serial)
                self.assertEqual(content, stored_bytes(lines))
                os.unlink(os.path.join(self.store, "Mail", stored[0]))
        client.quit()
        self.assertEqual(self.gateway.stop(), 0, self.gateway.stderr())


class FileSizeLimit(GatewayTestCase):
    LIMIT = 64 << 10

    def test_a_message_over_the_limit_is_refused_and_the_program_goes_on(self):
        gateway = self.make_gateway()
        limit = self.LIMIT

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        with open(gateway.stderr_path, "wb") as err:
            gateway.process = subprocess.Popen(
                [program_path("MAILNOOK")], cwd=gateway.workdir, env=gateway.environment(),
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                preexec_fn=limit_file_size)
        gateway.wait_serving("smtp")
        client = SmtpClient(gateway.smtp_port)
        self.addCleanup(client.close)
        client.expect(b"HELO limit", b"250 OK\r\n")
        self.assertEqual(client.send_message(USER, message_lines(1, 4 * limit)), b"451 \r\n")
        self.assertIsNone(gateway.process.poll(), "the program ended at the file size limit")
        lines = message_lines(2, limit // 4)
        self.assertEqual(client.send_message(USER, lines), b"250 OK\r\n")
        stored = [name for name in gateway.files("Mail") if not name.endswith(".TMP")]
        self.assertEqual(len(stored), 1, stored)
        self.assertEqual(gateway.read("Mail", stored[0]), stored_bytes(lines))
        client.quit()
        self.assertEqual(gateway.stop(), 0, gateway.stderr())


if __name__ == "__main__":
    unittest.main()
