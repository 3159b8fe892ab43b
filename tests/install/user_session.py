"""A normal user's desktop session with the installed program (see run-as-user.sh).

Runs as root and starts every process as the test user: Xvfb, icewm (whose taskbar has the
notification area), and the program through its desktop launcher, the way the menu entry and
autostart start it. The program has cap_net_bind_service, so it runs in secure mode: the check
gives it a decoy XDG_CONFIG_HOME, which it must ignore for $HOME/.config. Every wait is bounded,
and the processes are ended by their PIDs.
"""

import argparse
import ctypes
import os
import poplib
import pwd
import random
import select
import signal
import smtplib
import socket
import struct
import subprocess
import sys
import time

HOST = "127.0.0.1"
WAIT = 30.0          # seconds any one state may take to appear
# Qt takes a press that follows the last one of the same button within this time as a double
# click (its default, which no settings daemon changes here), and a tray icon ignores a double
# click of the right button: the next right click must wait until it has passed.
DOUBLE_CLICK_INTERVAL = 0.4
AT_SECURE = 23       # auxiliary vector entry: the process runs in secure mode
CAP_NET_BIND_SERVICE = 10


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=WAIT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        result = predicate()
        if result:
            return result
        time.sleep(0.1)
    raise Failure(f"timed out waiting for {what}")


def listening_ports():
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as file:
            for line in file.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A":  # LISTEN
                    ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def choose_ports():
    """25 and 110 when they are free; else two other free ports below 1024, which need the
    same privilege."""
    taken = listening_ports()
    if 25 not in taken and 110 not in taken:
        return 25, 110
    free = [port for port in range(600, 1024) if port not in taken]
    return tuple(random.sample(free, 2))


class Session:
    def __init__(self, user, prefix, work):
        self.account = pwd.getpwnam(user)
        self.prefix = prefix
        self.work = work
        self.home = self.account.pw_dir
        self.processes = []
        self.display = None
        self.last_right_click = None  # time.monotonic() once the last right click was made

    # --- processes of the user ----------------------------------------------------------------

    def environment(self, **extra):
        env = {"HOME": self.home, "USER": self.account.pw_name, "LOGNAME": self.account.pw_name,
               "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"}
        if self.display is not None:
            env["DISPLAY"] = self.display
        env.update(extra)
        return env

    def as_user(self, cwd=None):
        return {"user": self.account.pw_uid, "group": self.account.pw_gid, "extra_groups": [],
                "cwd": cwd or self.home}

    def start(self, name, arguments, env=None, cwd=None, **options):
        log = open(os.path.join(self.work, name + ".log"), "wb")
        process = subprocess.Popen(arguments, env=env or self.environment(), stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, **self.as_user(cwd), **options)
        log.close()
        self.processes.append(process)
        return process

    def run(self, arguments, input_text=None, env=None):
        result = subprocess.run(arguments, env=env or self.environment(), input=input_text,
                                capture_output=True, text=True, timeout=WAIT, **self.as_user())
        if result.returncode != 0:
            raise Failure(f"{arguments[0]} failed ({result.returncode}): {result.stderr}")
        return result.stdout

    def log(self, name):
        with open(os.path.join(self.work, name + ".log"), "rb") as file:
            return file.read().decode("utf-8", "replace")

    def stop(self, process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=WAIT)

    def close(self):
        for process in reversed(self.processes):
            self.stop(process)

    # --- the desktop --------------------------------------------------------------------------

    def start_desktop(self):
        read_end, write_end = os.pipe()
        self.start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                            "-screen", "0", "1024x768x24"], pass_fds=(write_end,))
        os.close(write_end)
        # Read through the newline: Xvfb writes it separately, and dies if the pipe is gone.
        number = b""
        end = time.monotonic() + WAIT
        while not number.endswith(b"\n") and time.monotonic() < end:
            ready, _, _ = select.select([read_end], [], [], max(0.0, end - time.monotonic()))
            chunk = os.read(read_end, 32) if ready else b""
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        number = number.decode().strip()
        if not number.isdigit():
            raise Failure(f"Xvfb did not report its display: {self.log('xvfb')}")
        self.display = ":" + number
        self.start("icewm", ["icewm"])
        wait_for("icewm's notification area", self.tray_owned)

    def tray_owned(self):
        xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        xlib.XGetSelectionOwner.restype = ctypes.c_ulong
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        connection = xlib.XOpenDisplay(self.display.encode())
        if not connection:
            return False
        try:
            return xlib.XGetSelectionOwner(connection, xlib.XInternAtom(connection, b"_NET_SYSTEM_TRAY_S0", 0)) != 0
        finally:
            xlib.XCloseDisplay(connection)

    def xdotool(self, *arguments, check=True):
        result = subprocess.run(["xdotool", *arguments], env=self.environment(), capture_output=True,
                                text=True, timeout=WAIT, **self.as_user())
        if check and result.returncode != 0:
            raise Failure(f"xdotool {' '.join(arguments)} failed: {result.stderr}")
        return result.stdout.split()

    def visible(self, title):
        return self.xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False)

    def wait_visible(self, title):
        return wait_for(f"window {title!r}", lambda: self.visible(title))[0]

    def program_windows(self):
        return self.xdotool("search", "--onlyvisible", "--class", "mailnook", check=False)

    def open_from_tray_menu(self, icon, title, *keys):
        """Right-click on the icon, type the keys once the menu is on screen, and return the
        window they open. On a loaded machine the keys can reach the menu before it has the
        keyboard; it then closes without a command. It is opened again then, a bounded number
        of times."""
        for _ in range(3):
            before = set(self.program_windows())
            self.right_click(icon)
            wait_for("the tray menu", lambda: [window for window in set(self.program_windows()) - before
                                               if self.is_menu(window)])
            self.xdotool("key", "--delay", "50", *keys)
            try:
                return wait_for(f"window {title!r}", lambda: self.visible(title), timeout=10)[0]
            except Failure:
                print(f"the menu's keys opened no {title!r}; opening the menu again")
                self.xdotool("key", "Escape")  # a menu the keys missed may still be open
                time.sleep(0.5)
        raise Failure(f"the tray menu did not open {title!r}")

    def right_click(self, window):
        if self.last_right_click is not None:
            time.sleep(max(0.0, self.last_right_click + DOUBLE_CLICK_INTERVAL - time.monotonic()))
        self.xdotool("mousemove", "--window", window, "8", "8", "click", "3")
        self.last_right_click = time.monotonic()

    def is_menu(self, window):
        """A new window of the program's that is not the icon's tool tip, which comes and goes
        while the pointer is on the icon."""
        result = subprocess.run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"], env=self.environment(),
                                capture_output=True, text=True, timeout=WAIT, **self.as_user())
        return result.returncode == 0 and "_NET_WM_WINDOW_TYPE_TOOLTIP" not in result.stdout

    def wait_gone(self, title):
        wait_for(f"window {title!r} to close", lambda: not self.visible(title))

    # --- the program --------------------------------------------------------------------------

    def write_file(self, path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as file:
            file.write(text)
        os.chown(path, self.account.pw_uid, self.account.pw_gid)

    def own_tree(self, top):
        for root, dirs, files in os.walk(top):
            for name in [root] + [os.path.join(root, entry) for entry in dirs + files]:
                os.chown(name, self.account.pw_uid, self.account.pw_gid)


def greeting(port, expected):
    """True once the service greets; a refused connection means it is still starting."""
    try:
        with socket.create_connection((HOST, port), timeout=5) as sock:
            sock.settimeout(5)
            return sock.recv(128).startswith(expected)
    except OSError:
        return False


def refused(port):
    try:
        socket.create_connection((HOST, port), timeout=5).close()
        return False
    except ConnectionRefusedError:
        return True


def auxv_entry(pid, key):
    with open(f"/proc/{pid}/auxv", "rb") as file:
        data = file.read()
    for offset in range(0, len(data), 16):
        entry, value = struct.unpack_from("QQ", data, offset)
        if entry == key:
            return value
    return None


def effective_capabilities(pid):
    with open(f"/proc/{pid}/status") as file:
        for line in file:
            if line.startswith("CapEff:"):
                return int(line.split()[1], 16)
    return 0


def check_session(session, checks):
    home_config = os.path.join(session.home, ".config", "Quillmoor")
    decoy_config = os.path.join(session.work, "decoy-config")
    store = os.path.join(session.home, ".local", "share", "Mailnook")
    for path in (home_config, store, decoy_config):
        subprocess.run(["rm", "-rf", path], check=True)
    smtp_port, pop3_port = choose_ports()
    decoy_smtp, decoy_pop3 = (port + 40000 for port in (smtp_port, pop3_port))
    network = "[Network]\nListenAddress=127.0.0.1\nImapPort=0\n"
    if (smtp_port, pop3_port) != (25, 110):
        network += f"SmtpPort={smtp_port}\nPop3Port={pop3_port}\n"
    session.write_file(os.path.join(home_config, "Mailnook.conf"), network)
    session.write_file(os.path.join(decoy_config, "Quillmoor", "Mailnook.conf"),
                       f"[Network]\nListenAddress=127.0.0.1\nSmtpPort={decoy_smtp}\nPop3Port={decoy_pop3}\nImapPort=0\n")
    session.own_tree(decoy_config)
    for directory in ("Mail", "History"):
        os.makedirs(os.path.join(store, directory))
    session.own_tree(os.path.join(session.home, ".local"))
    session.own_tree(os.path.join(session.home, ".config"))
    # The tool has no capability, so without XDG_CONFIG_HOME it uses $HOME/.config as well.
    session.run([os.path.join(session.prefix, "bin", "mailnook-passwd"), "set", "sales"], "secret\n")

    session.start_desktop()
    program = session.start("mailnook", [os.path.join(session.prefix, "libexec", "mailnook", "mailnook-launch")],
                            env=session.environment(XDG_CONFIG_HOME=decoy_config))
    wait_for("the SMTP greeting", lambda: greeting(smtp_port, b"220 "))
    wait_for("the POP3 greeting", lambda: greeting(pop3_port, b"+OK"))
    pid = program.pid
    checks.append(("the launcher became the installed program",
                   os.readlink(f"/proc/{pid}/exe") == os.path.join(session.prefix, "bin", "mailnook")))
    checks.append(("it runs in ~/.local/share/Mailnook", os.readlink(f"/proc/{pid}/cwd") == store))
    checks.append(("it runs as the user", os.stat(f"/proc/{pid}").st_uid == session.account.pw_uid))
    checks.append(("it holds cap_net_bind_service",
                   effective_capabilities(pid) & (1 << CAP_NET_BIND_SERVICE) != 0))
    checks.append(("it runs in secure mode", auxv_entry(pid, AT_SECURE) == 1))
    checks.append((f"ports {smtp_port} and {pop3_port} are served", True))
    checks.append(("the decoy XDG_CONFIG_HOME is ignored", refused(decoy_smtp) and refused(decoy_pop3)))

    # The tray: the icon is the program's only visible window while the log window is hidden.
    icon = wait_for("the tray icon", session.program_windows)[0]
    checks.append(("the log window starts hidden", not session.visible("Mailnook - Log Window")))
    session.xdotool("mousemove", "--window", icon, "8", "8", "click", "--repeat", "2", "--delay", "100", "1")
    log_window = session.wait_visible("Mailnook - Log Window")
    checks.append(("a double-click on the icon opens the log window", True))
    session.xdotool("windowactivate", "--sync", log_window, "key", "Escape")
    session.wait_gone("Mailnook - Log Window")

    # Settings from the tray menu: the first check box ("Sent Data") turned on, then OK.
    settings = session.open_from_tray_menu(icon, "Mailnook - Settings", "Down", "Down", "Return")
    session.xdotool("windowactivate", "--sync", settings, "key", "Tab", "Tab", "space", "Return")
    session.wait_gone("Mailnook - Settings")
    checks.append(("the Settings dialog opens from the tray menu and closes with OK", True))

    about = session.open_from_tray_menu(icon, "About Mailnook", "Up", "Return")
    # Both services go on while a dialog is open.
    with smtplib.SMTP(HOST, smtp_port, timeout=10) as client:
        client.sendmail("backup@example.org", ["sales@example.com"], "Subject: hello\n\nfrom the session\n")
    session.xdotool("windowactivate", "--sync", about, "key", "Return")
    session.wait_gone("About Mailnook")
    checks.append(("the About box opens from the tray menu and closes with OK", True))

    mail = os.path.join(store, "Mail")
    stored = wait_for("the message in Mail", lambda: [name for name in os.listdir(mail) if name.endswith(".sales")])
    checks.append(("the message is stored as the user",
                   os.stat(os.path.join(mail, stored[0])).st_uid == session.account.pw_uid))
    client = poplib.POP3(HOST, pop3_port, timeout=10)
    client.user("sales")
    client.pass_("secret")
    count, _ = client.stat()
    _, lines, _ = client.retr(1)
    client.dele(1)
    client.quit()
    checks.append(("POP3 fetches the message", count == 1 and b"from the session" in lines))
    wait_for("the message to move to History", lambda: not os.listdir(mail))
    checks.append(("the deleted message is in History", len(os.listdir(os.path.join(store, "History"))) == 1))

    # A logout's SIGTERM ends the program in order: the switches are written to $HOME/.config.
    program.send_signal(signal.SIGTERM)
    code = program.wait(timeout=WAIT)
    checks.append((f"it ends in order on SIGTERM (exit {code})", code == 0))
    with open(os.path.join(home_config, "Mailnook.conf")) as file:
        written = file.read()
    checks.append(("the changed switch is written to $HOME/.config", "LogSends=1" in written))
    with open(os.path.join(decoy_config, "Quillmoor", "Mailnook.conf")) as file:
        checks.append(("nothing is written to the decoy", "[Settings]" not in file.read()))
    return smtp_port, pop3_port


def check_without_capability(session, checks, smtp_port):
    """The control: a copy of the program without the capability can't take the port."""
    copy = os.path.join(session.work, "mailnook-without-capability")
    subprocess.run(["cp", os.path.join(session.prefix, "bin", "mailnook"), copy], check=True)
    config = os.path.join(session.work, "plain-config")
    runtime = os.path.join(session.work, "plain-runtime")
    spool = os.path.join(session.work, "plain-spool")
    session.write_file(os.path.join(config, "Quillmoor", "Mailnook.conf"),
                       f"[Network]\nListenAddress=127.0.0.1\nSmtpPort={smtp_port}\nPop3Port=0\nImapPort=0\n")
    for directory in (runtime, os.path.join(spool, "Mail"), os.path.join(spool, "History")):
        os.makedirs(directory, mode=0o700)
    for path in (config, runtime, spool):
        session.own_tree(path)
    process = session.start("without-capability", [copy], cwd=spool,
                            env=session.environment(XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
                                                    QT_QPA_PLATFORM="offscreen"))
    expected = f"Can't listen on port {smtp_port}: Permission denied"
    try:
        wait_for("the refusal", lambda: expected in session.log("without-capability"))
        checks.append((f"without the capability port {smtp_port} is refused", True))
    except Failure:
        checks.append((f"without the capability port {smtp_port} is refused: {session.log('without-capability')}",
                       False))
    session.stop(process)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    session = Session(options.user, options.prefix, options.work)
    checks = []
    try:
        smtp_port, _ = check_session(session, checks)
        check_without_capability(session, checks, smtp_port)
    except (Failure, OSError, subprocess.SubprocessError, smtplib.SMTPException, poplib.error_proto) as error:
        checks.append((f"{type(error).__name__}: {error}", False))
        for name in ("mailnook", "icewm", "xvfb"):
            try:
                print(f"--- {name} log:\n{session.log(name)}")
            except OSError:
                pass
    finally:
        session.close()
    failed = [name for name, passed in checks if not passed]
    for name, passed in checks:
        print(("ok    " if passed else "FAIL  ") + name)
    print(f"{len(checks) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
