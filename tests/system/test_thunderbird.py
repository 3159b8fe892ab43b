"""Thunderbird, run headless over Marionette, against the built program's IMAP service: it logs
in, finds INBOX and the program's Trash, fetches what SMTP stored byte-exact, marks a message
read and moves one to Trash as a user would, and hears of a new delivery while it idles, in
plain text, over STARTTLS and on the TLS port with the program's own certificate accepted."""

import base64
import imaplib
import re
import smtplib
import ssl
import time
import unittest

from harness import HOST, SOCKET_TIMEOUT, GatewayTestCase, crlf_lines
from test_imap_clients import wait_greeting
from thunderbird import Thunderbird

USER = "sales"
PASSWORD = "tb-Pw 4"
WAIT = 15.0  # seconds Thunderbird has for each step; a pass takes well under one
MESSAGES = [
    crlf_lines(b"From: a@example.org", b"Subject: dots", b"", b".", b"..", b".x", b"", b"end"),
    crlf_lines(b"From: b@example.org", b"Subject: mime", b"MIME-Version: 1.0",
               b'Content-Type: multipart/mixed; boundary="b"', b"", b"--b",
               b"Content-Type: text/plain; charset=utf-8", b"Content-Transfer-Encoding: 8bit", b"",
               "Grüße  ".encode(), b"From the body", b"--b--"),
    crlf_lines(b"From: c@example.org", b"Subject: third", b"", b"three", b"\tindented"),
]
# Each way in: the program's [Tls] settings, the gateway's port, Thunderbird's connection
# security (a name in nsMsgSocketType). With TLS, logins are taken only once it is on, and
# Thunderbird has the program's certificate as a security exception, as a user confirms it.
TLS = {"Enabled": 1, "RequireForLogin": 1}
MODES = {
    "plain": (None, "imap_port", "plain"),
    "starttls": (TLS, "imap_port", "alwaysSTARTTLS"),
    "tls": (TLS, "imaps_port", "SSL"),
}
NEWS = crlf_lines(b"From: d@example.org", b"Subject: pushed", b"", b"while idling")

# Each script runs in Thunderbird's chrome context after thunderbird.PRELUDE.
FOLDERS_WITH_MESSAGES = """
const [count, timeout] = args;
for (const end = Date.now() + timeout; Date.now() < end; await sleep(100)) {
  const inbox = folder("INBOX");
  if (inbox && folder("Trash") && [...inbox.messages].length == count)
    return server.rootFolder.subFolders.map(f => ({
      name: f.name, trash: f.getFlag(Ci.nsMsgFolderFlags.Trash), inbox: f.getFlag(Ci.nsMsgFolderFlags.Inbox)}));
}
throw new Error(`INBOX has not ${count} messages, folders: ${server.rootFolder.subFolders.map(f => f.name)}`);
"""

SOURCES = """
const inbox = folder("INBOX");
const stream = header => new Promise((resolve, reject) => {
  const uri = inbox.getUriForMsg(header);
  let bytes = "";
  MailServices.messageServiceFromURI(uri).streamMessage(uri, {
    QueryInterface: ChromeUtils.generateQI(["nsIStreamListener"]),
    onStartRequest() {},
    onDataAvailable(request, input, offset, count) {
      const binary = Cc["@mozilla.org/binaryinputstream;1"].createInstance(Ci.nsIBinaryInputStream);
      binary.setInputStream(input);
      bytes += binary.readBytes(count);
    },
    onStopRequest(request, status) {
      Components.isSuccessCode(status) ? resolve(bytes) : reject(new Error(`${uri}: ${status}`));
    },
  }, null, null, false, "", false);
});
const sources = [];
for (const header of inbox.messages)
  sources.push({uid: header.messageKey, subject: header.subject, source: btoa(await stream(header))});
return sources.sort((a, b) => a.uid - b.uid);
"""

MARK_READ = """
const inbox = folder("INBOX");
inbox.markMessagesRead([inbox.GetMessageHeader(args[0])], true);
"""

# Thunderbird's default for a delete: move to the Trash folder.
DELETE = """
const inbox = folder("INBOX");
inbox.deleteMessages([inbox.GetMessageHeader(args[0])], null, false, false, null, false);
"""

ARRIVAL = """
const [subject, timeout] = args;
for (const end = Date.now() + timeout; Date.now() < end; await sleep(50))
  if ([...folder("INBOX").messages].some(header => header.subject == subject))
    return;
throw new Error(`no message "${subject}" in INBOX; it has ${[...folder("INBOX").messages].map(h => h.subject)}`);
"""


def as_served(local_copy):
    """A message as the server sent it, from Thunderbird's offline copy: its store puts its own
    status lines, ended by a bare LF, before the server's first line."""
    return re.sub(rb"\A(X-Mozilla-[A-Za-z0-9]+: [^\r\n]*\n)*", b"", local_copy)


def pem_body(path):
    with open(path) as file:
        return "".join(line.strip() for line in file if not line.startswith("-----"))


class RealThunderbird(GatewayTestCase):
    maxDiff = None

    def test_session_in_plain_text_over_starttls_and_on_the_tls_port(self):
        for mode, (tls, port, socket_type) in MODES.items():
            with self.subTest(mode=mode):
                self.check_session(tls, port, socket_type)

    def check_session(self, tls, port, socket_type):
        gateway = self.make_gateway(tls=tls)
        gateway.make_store()
        gateway.set_password(USER, PASSWORD)
        gateway.start()
        wait_greeting(gateway.imap_port)
        with smtplib.SMTP(HOST, gateway.smtp_port, timeout=SOCKET_TIMEOUT) as smtp:
            for message in MESSAGES:
                smtp.sendmail("a@example.org", [f"{USER}@example.com"], message)
        stored = {gateway.read("Mail", name): name for name in gateway.files("Mail")}
        self.assertEqual(set(stored), set(MESSAGES))

        thunderbird = Thunderbird(gateway.root)
        self.addCleanup(thunderbird.stop)
        thunderbird.start()
        thunderbird.add_account(USER, PASSWORD, HOST, getattr(gateway, port), socket_type,
                                tls and pem_body(gateway.certificate))
        try:
            self.check_mail(gateway, thunderbird, stored)
        except AssertionError as failure:
            wire = "\n".join(f"{connection} {line}" for connection, line in thunderbird.wire()[-60:])
            raise AssertionError(f"{failure}\nThunderbird's last IMAP lines:\n{wire}") from failure
        wire = thunderbird.wire()
        self.assertEqual([line for _, line in wire if re.match(r"S: \S+ (BAD|NO)\b", line)], [],
                         "commands the program did not take")
        self.assertEqual([line for _, line in wire if re.match(r"C: \S+ create\b", line, re.I)], [],
                         "Thunderbird made a folder of its own")

    def check_mail(self, gateway, thunderbird, stored):
        folders = thunderbird.run(FOLDERS_WITH_MESSAGES, len(MESSAGES), WAIT * 1000, timeout=WAIT + 5)
        self.assertEqual(sorted((f["name"], f["inbox"], f["trash"]) for f in folders),
                         [("INBOX", True, False), ("Trash", False, True)])

        fetched = thunderbird.run(SOURCES, timeout=WAIT)
        self.assertEqual([as_served(base64.b64decode(message["source"])) for message in fetched], MESSAGES)
        first, second = fetched[0]["uid"], fetched[1]["uid"]

        # Thunderbird downloads every message without marking it read.
        client = self.second_client(gateway)
        self.assertEqual(self.seen(client), [])
        thunderbird.run(MARK_READ, first)
        self.wait_until(lambda: self.seen(client) == [first], f"only UID {first} should be seen")

        thunderbird.run(DELETE, second)
        moved = stored[MESSAGES[1]]
        self.wait_until(lambda: moved in gateway.files("History") and moved not in gateway.files("Mail"),
                        f"{moved} did not move from Mail to History")
        self.assertEqual(gateway.read("History", moved), MESSAGES[1])

        # Once Thunderbird idles, it hears of the delivery only through IDLE.
        self.wait_until(lambda: self.idling(thunderbird.wire()), "Thunderbird does not idle")
        before = thunderbird.wire()
        with smtplib.SMTP(HOST, gateway.smtp_port, timeout=SOCKET_TIMEOUT) as smtp:
            smtp.sendmail("d@example.org", [f"{USER}@example.com"], NEWS)
        thunderbird.run(ARRIVAL, "pushed", WAIT * 1000, timeout=WAIT + 5)
        self.assertTrue(self.pushed(self.idling(before), thunderbird.wire()[len(before):]),
                        "the new message did not come as an EXISTS during IDLE")

    def second_client(self, gateway):
        """A Python imaplib session of the same user, apart from Thunderbird's."""
        client = imaplib.IMAP4(HOST, gateway.imap_port, timeout=SOCKET_TIMEOUT)
        self.addCleanup(lambda: client.state != "LOGOUT" and client.logout())
        if gateway.tls:
            client.starttls(ssl.create_default_context(cafile=gateway.certificate))
        client.login(USER, PASSWORD)
        return client

    @staticmethod
    def seen(client):
        """The UIDs in INBOX that have \\Seen, looked at without changing anything."""
        client.select("INBOX", readonly=True)
        _, data = client.uid("SEARCH", "SEEN")
        return [int(uid) for uid in data[0].split()]

    def wait_until(self, condition, message):
        end = time.monotonic() + WAIT
        while not condition():
            if time.monotonic() > end:
                self.fail(message)
            time.sleep(0.05)

    @staticmethod
    def idling(wire):
        """The connections whose last command is an IDLE that the program has taken."""
        states = {}
        for connection, line in wire:
            if line.startswith("C: "):
                states[connection] = "sent" if re.match(r"C: \S+ IDLE$", line, re.I) else None
            elif states.get(connection) == "sent" and line.startswith("S: + "):
                states[connection] = "taken"
        return {connection for connection, state in states.items() if state == "taken"}

    @staticmethod
    def pushed(connections, later):
        """Whether one of these connections got an EXISTS in the lines later, before it sent
        anything (a DONE included)."""
        for connection in connections:
            for _, line in filter(lambda entry: entry[0] == connection, later):
                if line.startswith("C: "):
                    break
                if re.match(r"S: \* \d+ EXISTS$", line):
                    return True
        return False


if __name__ == "__main__":
    unittest.main()
