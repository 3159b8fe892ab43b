"""An IMAP peer for comparisons: Dovecot's IMAP server as a private, unprivileged instance on a
loopback port over a Maildir made from given message files, and a client that feeds any IMAP
server a command script and gives back its answers normalised, so that two servers' answers to
one script can be compared.

    python3 imap_peer.py dovecot --messages FILE... --script SCRIPT
    python3 imap_peer.py server --port PORT --script SCRIPT

A script holds one command per line without its tag ("LOGIN diff secret", "SELECT INBOX"); the
output is the normalised transcript. Dovecot runs with a configuration of its own in a fresh
directory: no system configuration, no system service; it is ended by its PID."""

import argparse
import os
import pwd
import grp
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))
from port_reservation import reserve  # noqa: E402

USER = "diff"
PASSWORD = "secret"
DOVECOT = "/usr/sbin/dovecot"
TIMEOUT = 10.0


def free_port():
    """A port below the ephemeral range that nothing listens on, on either family, reserved
    against the other tests' picks."""
    for _ in range(200):
        port = random.randint(20000, 29999)
        try:
            for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
                with socket.socket(family, socket.SOCK_STREAM) as probe:
                    probe.bind((host, port))
        except OSError:
            continue
        if reserve(port):
            return port
    raise RuntimeError("no free port")


class Dovecot:
    """Dovecot's IMAP server on 127.0.0.1 over a Maildir INBOX holding `messages` (paths), in
    that order: message n of the INBOX is messages[n-1], its bytes unchanged."""

    def __init__(self, messages):
        self.messages = list(messages)
        self.directory = None
        self.process = None
        self.port = None

    def __enter__(self):
        if not os.path.exists(DOVECOT):
            raise RuntimeError("dovecot-imapd is not installed")
        self.directory = tempfile.mkdtemp(prefix="mailnook-dovecot.", dir="/var/tmp")
        # As root, its mail processes run as nobody, who must reach the Maildir below here.
        os.chmod(self.directory, 0o711)
        try:
            self._write_maildir()
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=TIMEOUT)
        if self.directory and not os.environ.get("KEEP_IMAP_PEER_DIR"):
            shutil.rmtree(self.directory, ignore_errors=True)

    def _users(self):
        me = pwd.getpwuid(os.getuid()).pw_name
        group = grp.getgrgid(os.getgid()).gr_name
        if os.getuid() != 0:
            return me, group, me, me
        # Dovecot refuses mail access as root; its login and internal processes need users too.
        return "nobody", "nogroup", "dovenull", "dovecot"

    def _write_maildir(self):
        mail_user, mail_group, _, _ = self._users()
        maildir = os.path.join(self.directory, "maildir")
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(maildir, sub))
        # Maildir names in increasing order keep the order given; ",S=" is left out so that
        # Dovecot reads every size from the file itself.
        for number, path in enumerate(self.messages, 1):
            shutil.copyfile(path, os.path.join(maildir, "cur", "%010d.M%dP1.mailnook:2," % (1000000000 + number, number)))
        for root, dirs, files in os.walk(self.directory):
            for name in dirs + files:
                shutil.chown(os.path.join(root, name), mail_user, mail_group)

    def _start(self):
        mail_user, mail_group, login_user, internal_user = self._users()
        d = self.directory
        for sub in ("run", "state"):
            os.makedirs(os.path.join(d, sub))
        with open(os.path.join(d, "users"), "w") as users:
            users.write("%s:{PLAIN}%s:::%s::\n" % (USER, PASSWORD, d))
        self.port = free_port()
        with open(os.path.join(d, "dovecot.conf"), "w") as conf:
            conf.write(f"""protocols = imap
listen = 127.0.0.1
base_dir = {d}/run
state_dir = {d}/state
log_path = {d}/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
default_login_user = {login_user}
default_internal_user = {internal_user}
first_valid_uid = 0
first_valid_gid = 0
mail_uid = {mail_user}
mail_gid = {mail_group}
mail_location = maildir:{d}/maildir:INDEX=MEMORY
imap_capability = IMAP4rev1
namespace inbox {{
  inbox = yes
  separator = /
  mailbox INBOX {{
    auto = subscribe
  }}
  mailbox Trash {{
    auto = subscribe
    special_use = \\Trash
  }}
}}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {d}/users
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {d}/users
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {self.port}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
""")
        with open(os.path.join(d, "foreground.log"), "w") as log:
            self.process = subprocess.Popen([DOVECOT, "-F", "-c", os.path.join(d, "dovecot.conf")],
                                            stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("dovecot ended at start: " + open(os.path.join(d, "foreground.log")).read())
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as probe:
                    if probe.recv(100).startswith(b"* OK"):
                        return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("dovecot did not answer on port %d" % self.port)


class Client:
    """One IMAP connection that sends tagged commands and collects the answers, literals
    included, as bytes."""

    def __init__(self, port, host="127.0.0.1"):
        self.sock = socket.create_connection((host, port), timeout=TIMEOUT)
        self.buffer = b""
        self.greeting = self._read_response()
        self.counter = 0

    def close(self):
        self.sock.close()

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("the server closed the connection")
        self.buffer += chunk

    def _read_line(self):
        """One response line with the literals it announces, as bytes without the final CRLF."""
        out = b""
        while True:
            while b"\r\n" not in self.buffer:
                self._fill()
            line, self.buffer = self.buffer.split(b"\r\n", 1)
            out += line
            literal = re.search(rb"\{(\d+)\}$", line)
            if not literal:
                return out
            size = int(literal.group(1))
            while len(self.buffer) < size:
                self._fill()
            out += b"\r\n" + self.buffer[:size]
            self.buffer = self.buffer[size:]

    def _read_response(self):
        return self._read_line()

    def command(self, text):
        """Sends `text` under a new tag; the untagged lines and the tagged one, tag removed."""
        self.counter += 1
        tag = b"T%d" % self.counter
        self.sock.sendall(tag + b" " + text.encode() + b"\r\n")
        lines = []
        while True:
            line = self._read_line()
            if line.startswith(tag + b" "):
                lines.append(b"TAG " + line[len(tag) + 1:])
                return lines
            lines.append(line)


# What two servers may answer differently without either being wrong.
NORMALISE = [
    (rb"\[UIDVALIDITY \d+\]", b"[UIDVALIDITY *]"),
    (rb"\[CAPABILITY [^\]]*\]", b"[CAPABILITY *]"),
    (rb"^\* CAPABILITY .*", b"* CAPABILITY *"),
    (rb"^\* ID .*", b"* ID *"),
    (rb'INTERNALDATE "[^"]*"', b'INTERNALDATE "*"'),
    (rb"^TAG (OK|NO|BAD)( \[[^\]]*\])? .*", rb"TAG \1\2"),
    (rb"^\* OK( \[[^\]]*\])? .*", rb"* OK\1"),
    (rb"^\* BYE .*", b"* BYE *"),
]


def normalise(line):
    for pattern, replacement in NORMALISE:
        line = re.sub(pattern, replacement, line, flags=re.S)
    return line


def run_script(port, commands, host="127.0.0.1"):
    """Every command of the script in one connection: the normalised answers, one list of
    lines per command."""
    client = Client(port, host)
    try:
        return [[normalise(line) for line in client.command(command)] for command in commands]
    finally:
        client.close()


def fetch_item(answer):
    """The FETCH data of `* n FETCH (DATA)`, without the parentheses, from one command's answer;
    None when there is none."""
    for line in answer:
        match = re.match(rb"^\* \d+ FETCH \((.*)\)$", line, flags=re.S)
        if match:
            return match.group(1)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("server", choices=["dovecot", "server"])
    parser.add_argument("--messages", nargs="*", default=[])
    parser.add_argument("--port", type=int)
    parser.add_argument("--script", required=True)
    args = parser.parse_args()
    with open(args.script) as script:
        commands = [line.rstrip("\n") for line in script if line.strip()]
    if args.server == "dovecot":
        with Dovecot(args.messages) as dovecot:
            answers = run_script(dovecot.port, commands)
    else:
        answers = run_script(args.port, commands)
    for command, answer in zip(commands, answers):
        sys.stdout.buffer.write(b"> " + command.encode() + b"\n")
        for line in answer:
            sys.stdout.buffer.write(line + b"\n")


if __name__ == "__main__":
    main()
