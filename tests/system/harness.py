"""Runs the built gateway as a child process in a private sandbox.

Each Gateway gets its own configuration home, runtime directory (where the single-instance lock
lives), working directory (where Mail and History are kept) and free loopback ports. Every wait
is bounded; the child is ended by its PID only.
"""

import configparser
import fcntl
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import termios
import time
import unittest

from port_reservation import reserve

HOST = "127.0.0.1"
SOCKET_TIMEOUT = 10.0      # seconds any single socket operation may block
START_TIMEOUT = 20.0       # seconds until both services answer after a start
STOP_TIMEOUT = 20.0        # seconds the program may take to end after a signal
CLIENT_TIMEOUT = 60        # seconds an external mail client may run

SMTP_GREETING = b"220 Quillmoor SMTP Server ready\r\n"
POP3_GREETING = b"+OK\r\n"


def program_path(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(f"{variable} must name the built executable (CTest sets it); got {path!r}")
    return path


def require_tool(name):
    """Skips the calling test when a mail client is not installed."""
    path = shutil.which(name)
    if path is None:
        raise unittest.SkipTest(f"{name} is not installed (see tools/packages.txt)")
    return path


# Ports for the programs the tests start come from below the kernel's ephemeral range (Linux's
# default starts at 32768): a port the kernel hands out (bind to 0) can be handed out again to
# another test running in parallel before the program started here has bound it. Each process
# starts in a block of its own, but one that starts many programs runs on into the blocks of
# others, so a port is taken only once it is reserved.
_PORT_BLOCK = 24
_next_port = 10000 + (os.getpid() % 900) * _PORT_BLOCK


def free_port():
    global _next_port
    for _ in range(2000):
        port, _next_port = _next_port, _next_port + 1
        if _next_port >= 32000:
            _next_port = 10000
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            try:
                probe.bind((HOST, port))
            except OSError:
                continue
        if reserve(port):
            return port
    raise AssertionError("no free port below the ephemeral range")


def crlf_lines(*lines):
    """The bytes the store keeps for these data lines: each one ends with CR LF."""
    return b"".join(line + b"\r\n" for line in lines)


def read_until(sock, terminator=None, limit=1 << 20):
    """Reads until the received bytes end with terminator (with None: until the peer closes);
    bounded by the socket timeout and by limit."""
    data = b""
    while not (terminator and data.endswith(terminator)) and len(data) < limit:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def connect(port):
    sock = socket.create_connection((HOST, port), timeout=SOCKET_TIMEOUT)
    sock.settimeout(SOCKET_TIMEOUT)
    return sock


def greeted_connection(port, greeting, deadline=START_TIMEOUT):
    """A connection the service has greeted. A refused attempt (nothing listening, or closed
    without a byte) is retried until the deadline, because the service may still be starting or
    finishing with an earlier peer; any other first line fails at once."""
    end = time.monotonic() + deadline
    last_error = "no attempt"
    while time.monotonic() < end:
        try:
            sock = connect(port)
        except OSError as error:
            last_error = error
            time.sleep(0.05)
            continue
        try:
            received = read_until(sock, b"\r\n")
        except OSError as error:
            sock.close()
            last_error = error
            time.sleep(0.05)
            continue
        if received == greeting:
            return sock
        sock.close()
        if received:
            raise AssertionError(f"port {port} greeted with {received!r}, not {greeting!r}")
        last_error = "refused"
        time.sleep(0.05)
    raise AssertionError(f"port {port} never greeted with {greeting!r}: {last_error}")


def quit_service(sock, reply_start):
    """Sends QUIT and waits until the service has closed its end, so that it is free for the
    next peer the moment this returns."""
    with sock:
        sock.sendall(b"QUIT\r\n")
        reply = read_until(sock, b"\r\n")
        rest = read_until(sock)  # nothing more: the service closes after its reply
    if not reply.startswith(reply_start) or rest:
        raise AssertionError(f"QUIT answered {reply!r} then {rest!r}")


class Gateway:
    """One sandbox and at most one running program in it."""

    def __init__(self, settings=None, tls=None, qt_platform="offscreen", listen_address=HOST, smtp=None):
        # "offscreen" stands for no display: message boxes go to standard error. Qt's "minimal"
        # platform shows nothing either, but a box then waits for its OK like on a desktop.
        self.qt_platform = qt_platform
        # listen_address: the ListenAddress setting ("" for the default, every address).
        self.listen_address = listen_address
        self.root = tempfile.mkdtemp(prefix="mailnook-systest-")
        self.config_home = os.path.join(self.root, "config")
        self.runtime_dir = os.path.join(self.root, "runtime")
        self.workdir = os.path.join(self.root, "work")
        for path in (self.config_home, self.runtime_dir, self.workdir):
            os.makedirs(path, mode=0o700)
        self.settings_path = os.path.join(self.config_home, "Quillmoor", "Mailnook.conf")
        self.smtp_port = free_port()
        self.pop3_port = free_port()
        while self.pop3_port == self.smtp_port:
            self.pop3_port = free_port()
        # The TLS ports are chosen always, so that a test can see that nothing listens on them.
        self.smtps_port = free_port()
        self.pop3s_port = free_port()
        self.imap_port = free_port()
        self.imaps_port = free_port()
        self.certificate = os.path.join(self.config_home, "Quillmoor", "Mailnook.crt")
        self.tls = tls
        self.smtp = smtp  # the [Smtp] section: the largest message, the login mode
        self.write_settings(settings or {})
        self.process = None
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        self.stdout_path = os.path.join(self.root, "stdout.txt")

    # --- the sandbox -------------------------------------------------------------------------

    def environment(self):
        env = dict(os.environ)
        env.update(QT_QPA_PLATFORM=self.qt_platform, XDG_CONFIG_HOME=self.config_home,
                   XDG_RUNTIME_DIR=self.runtime_dir, HOME=self.root)
        return env

    def write_settings(self, settings):
        """Writes the settings file: these switches, and this sandbox's ports on loopback."""
        network = {"SmtpPort": self.smtp_port, "Pop3Port": self.pop3_port, "ImapPort": self.imap_port,
                   "ListenAddress": self.listen_address}
        os.makedirs(os.path.dirname(self.settings_path), exist_ok=True)
        text = "[Network]\n" + "".join(f"{key}={value}\n" for key, value in network.items())
        if settings:
            text += "[Settings]\n" + "".join(f"{key}={value}\n" for key, value in settings.items())
        if self.tls is not None:
            tls = {"SmtpsPort": self.smtps_port, "Pop3sPort": self.pop3s_port, "ImapsPort": self.imaps_port,
                   **self.tls}
            text += "[Tls]\n" + "".join(f"{key}={value}\n" for key, value in tls.items())
        if self.smtp:
            text += "[Smtp]\n" + "".join(f"{key}={value}\n" for key, value in self.smtp.items())
        with open(self.settings_path, "w") as file:
            file.write(text)

    def read_settings(self):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str  # keys keep their letter case
        parser.read(self.settings_path)
        return {section: dict(parser[section]) for section in parser.sections()}

    def set_password(self, user, password):
        result = subprocess.run([program_path("MAILNOOK_PASSWD"), "set", user],
                                input=password + "\n", text=True, capture_output=True,
                                env=self.environment(), timeout=CLIENT_TIMEOUT)
        if result.returncode != 0:
            raise AssertionError(f"mailnook-passwd set {user} failed: {result.stderr}")

    def path(self, *parts):
        return os.path.join(self.workdir, *parts)

    def make_store(self):
        os.makedirs(self.path("Mail"), exist_ok=True)
        os.makedirs(self.path("History"), exist_ok=True)

    def place_messages(self, recipient, contents):
        """Puts message files into Mail as the receiver would have saved them, oldest first, with
        distinct modification times so that POP3 numbers them in the order given."""
        self.make_store()
        names = []
        base = time.time() - 1000
        for index, content in enumerate(contents, start=1):
            name = f"SMP{index:X}.{recipient}"
            with open(self.path("Mail", name), "wb") as file:
                file.write(content)
            os.utime(self.path("Mail", name), (base + index, base + index))
            names.append(name)
        return names

    def files(self, directory):
        """Names of the plain files in Mail or History (empty when the directory is missing)."""
        try:
            return sorted(entry.name for entry in os.scandir(self.path(directory))
                          if entry.is_file())
        except FileNotFoundError:
            return []

    def read(self, directory, name):
        with open(self.path(directory, name), "rb") as file:
            return file.read()

    def stderr(self):
        with open(self.stderr_path, "rb") as file:
            return file.read().decode("utf-8", "replace")

    # --- the program -------------------------------------------------------------------------

    def launch(self, workdir=None, stdout_path=None, stderr_path=None, terminal=None):
        """Starts one program process in the sandbox and returns it without waiting. With a
        terminal (a pty's far end), the program runs in a session of its own with that terminal
        as its standard input and controlling terminal, as from a shell."""
        with open(stdout_path or self.stdout_path, "wb") as out, \
                open(stderr_path or self.stderr_path, "wb") as err:
            if terminal is None:
                return subprocess.Popen([program_path("MAILNOOK")], cwd=workdir or self.workdir,
                                        env=self.environment(), stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=err)
            return subprocess.Popen([program_path("MAILNOOK")], cwd=workdir or self.workdir,
                                    env=self.environment(), stdin=terminal, stdout=out,
                                    stderr=err, start_new_session=True,
                                    preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))

    def start(self, wait_for=("smtp", "pop3"), terminal=None):
        """Starts the program and waits until each named service has greeted a probe peer."""
        self.process = self.launch(terminal=terminal)
        for service in wait_for:
            self.wait_serving(service)

    def wait_serving(self, service):
        if service == "smtp":
            sock = greeted_connection(self.smtp_port, SMTP_GREETING)
            quit_service(sock, b"221 ")
        else:
            sock = greeted_connection(self.pop3_port, POP3_GREETING)
            quit_service(sock, b"+OK")
        if self.process.poll() is not None:
            raise AssertionError(f"the program ended with {self.process.returncode}: "
                                 f"{self.stderr()}")

    def stop(self, signum=signal.SIGTERM):
        """Ends the program with a signal and returns its exit code."""
        if self.process is None:
            return None
        process, self.process = self.process, None
        if process.poll() is None:
            process.send_signal(signum)
        try:
            return process.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=STOP_TIMEOUT)
            raise AssertionError(f"the program did not end within {STOP_TIMEOUT}s of {signum}")

    def close(self):
        """Kills a program still running (a failed test) and removes the sandbox."""
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=STOP_TIMEOUT)
        self.process = None
        shutil.rmtree(self.root, ignore_errors=True)


class GatewayTestCase(unittest.TestCase):
    """A test with its own sandbox, removed (and its program killed) whatever the outcome."""

    def make_gateway(self, **arguments):
        gateway = Gateway(**arguments)
        self.addCleanup(gateway.close)
        return gateway

    def run_client(self, arguments, **options):
        """Runs a mail client with a time limit; the test fails with its output when it fails."""
        options.setdefault("capture_output", True)
        try:
            result = subprocess.run(arguments, timeout=CLIENT_TIMEOUT, **options)
        except subprocess.TimeoutExpired:
            self.fail(f"{arguments[0]} did not finish within {CLIENT_TIMEOUT}s")
        if result.returncode != 0:
            self.fail(f"{' '.join(map(str, arguments))} exited with {result.returncode}:\n"
                      f"{result.stdout!r}\n{result.stderr!r}")
        return result
