"""Thunderbird run headless in a sandbox, driven over Marionette.

Its HOME, profile and wire log live in a folder the test owns. The profile's user.js sends every
HTTP(S) request the program makes by itself (updates, add-ons, remote settings) to a dead port on
loopback, so that only the IMAP account the test makes talks to anything. The program runs in a
process group of its own, which is what gets killed if it does not quit when asked.
"""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from harness import free_port
from marionette import Marionette, MarionetteError

QUIT_TIMEOUT = 20.0

PREFERENCES = {
    "mail.shell.checkDefaultClient": False,
    "mailnews.start_page.enabled": False,
    "mail.rights.override": True,
    "datareporting.policy.dataSubmissionEnabled": False,
    "app.update.disabledForTesting": True,
    "network.proxy.type": 1,
    "network.proxy.http": "127.0.0.1",
    "network.proxy.http_port": 1,
    "network.proxy.ssl": "127.0.0.1",
    "network.proxy.ssl_port": 1,
}

# The mailnews helpers every script below starts with.
PRELUDE = """
const { MailServices } = ChromeUtils.importESModule("resource:///modules/MailServices.sys.mjs");
const sleep = ms => new Promise(wake => setTimeout(wake, ms));
const server = MailServices.accounts.allServers.find(s => s.type == "imap");
const folder = name => server && server.rootFolder.subFolders.find(f => f.name == name);
"""

ADD_ACCOUNT = """
const [user, password, host, port, socketType, certificate] = args;
if (certificate) {
  const certificates = Cc["@mozilla.org/security/x509certdb;1"].getService(Ci.nsIX509CertDB);
  Cc["@mozilla.org/security/certoverride;1"].getService(Ci.nsICertOverrideService)
    .rememberValidityOverride(host, port, {}, certificates.constructX509FromBase64(certificate), false);
}
const login = Cc["@mozilla.org/login-manager/loginInfo;1"].createInstance(Ci.nsILoginInfo);
login.init(`imap://${host}`, null, `imap://${host}`, user, password, "", "");
await Services.logins.addLoginAsync(login);
const incoming = MailServices.accounts.createIncomingServer(user, host, "imap");
incoming.port = port;
incoming.socketType = Ci.nsMsgSocketType[socketType];
incoming.authMethod = Ci.nsMsgAuthMethod.passwordCleartext;
const identity = MailServices.accounts.createIdentity();
identity.email = `${user}@example.com`;
const account = MailServices.accounts.createAccount();
account.incomingServer = incoming;
account.addIdentity(identity);
// What the program does for a new account at its first check for mail.
incoming.getNewMessages(incoming.rootFolder.getFolderWithFlags(Ci.nsMsgFolderFlags.Inbox), null, null);
"""


def pref_line(name, value):
    return f"user_pref({name!r}, {str(value).lower() if isinstance(value, bool) else repr(value)});\n"


class Thunderbird:

    def __init__(self, root):
        self.program = shutil.which("thunderbird")
        if self.program is None:
            raise unittest.SkipTest("thunderbird is not installed (see tools/packages.txt)")
        self.home = os.path.join(root, "thunderbird")
        self.profile = os.path.join(self.home, "profile")
        os.makedirs(self.profile)
        self.wire_log = os.path.join(self.home, "imap")
        self.output = os.path.join(self.home, "output.txt")
        self.marionette_port = free_port()
        with open(os.path.join(self.profile, "user.js"), "w") as file:
            for name, value in {**PREFERENCES, "marionette.port": self.marionette_port}.items():
                file.write(pref_line(name, value))
        self.process = None
        self.marionette = None

    def start(self):
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   MOZ_LOG="timestamp,sync,IMAP:5", MOZ_LOG_FILE=self.wire_log)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        with open(self.output, "wb") as output:
            self.process = subprocess.Popen(
                [self.program, "--headless", "--marionette", "--remote-allow-system-access",
                 "--no-remote", "--profile", self.profile],
                env=env, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                start_new_session=True)
        try:
            self.marionette = Marionette(self.marionette_port)
            self.marionette.start_chrome_session()
        except (MarionetteError, OSError) as error:
            raise AssertionError(f"Thunderbird gave no Marionette session: {error}\n{self.tail()}")

    def run(self, script, *args, timeout=20.0):
        return self.marionette.run(PRELUDE + script, *args, timeout_ms=int(timeout * 1000))

    def add_account(self, user, password, host, port, socket_type="plain", certificate=None):
        self.run(ADD_ACCOUNT, user, password, host, port, socket_type, certificate)

    def tail(self, limit=4000):
        try:
            with open(self.output, "rb") as file:
                return file.read()[-limit:].decode(errors="replace")
        except FileNotFoundError:
            return ""

    def wire(self):
        """(connection, line) for each line the program sent ("C: ...") or received ("S: ...")
        on its IMAP connections, from its own log of them."""
        lines = []
        pattern = re.compile(r"I/IMAP ([0-9a-f]+):[^:]+:[^:]*:(SendData|CreateNewLineFromSocket): ?(.*)")
        for name in sorted(os.listdir(self.home)):
            if not name.startswith("imap"):
                continue
            with open(os.path.join(self.home, name), errors="replace") as file:
                for line in file:
                    match = pattern.search(line)
                    if match:
                        prefix = "C: " if match.group(2) == "SendData" else "S: "
                        lines.append((match.group(1), prefix + match.group(3)))
        return lines

    def stop(self):
        """Asks the program to quit, waits for that a bounded time, then ends whatever is left
        of its process group."""
        if self.process is None:
            return
        process, self.process = self.process, None
        if self.marionette is not None:
            self.marionette.quit()
            self.marionette = None
        # Until the main process is reaped its PID still names the group, so the group that
        # is ended below is surely the one started here, with whatever children outlive it.
        end = time.monotonic() + QUIT_TIMEOUT
        while time.monotonic() < end and os.waitid(os.P_PID, process.pid,
                                                   os.WEXITED | os.WNOHANG | os.WNOWAIT) is None:
            time.sleep(0.1)
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(timeout=QUIT_TIMEOUT)
