"""Synchronising IMAP clients against the built program: each copies INBOX byte-exact into a
Maildir of its own, picks up a message delivered over SMTP on its next run without copying the
others again, and a deletion it makes archives the message into History as POP3's DELE would.
fetchmail in IDLE hears of a delivery while it waits."""

import email
import os
import smtplib
import subprocess
import time

from harness import HOST, SOCKET_TIMEOUT, crlf_lines, require_tool
from maildrop import OTHER_NAME
from test_imap_clients import MESSAGES, PASSWORD, USER, ImapTestCase

NEW_MESSAGE = crlf_lines(b"From: d@example.org", b"Subject: later", b"", b"arrived later")


# Header fields the clients add themselves: mbsync's transaction id, getmail's envelope sender
# (which IMAP does not know) and source mailbox.
CLIENT_FIELDS = (b"X-TUID: ", b"Return-Path: ", b"X-getmail-retrieved-from-mailbox: ")


def without_client_fields(content):
    header, _, body = content.partition(b"\r\n\r\n")
    kept = [line for line in header.split(b"\r\n") if not line.startswith(CLIENT_FIELDS)]
    return b"\r\n".join(kept) + b"\r\n\r\n" + body


def maildir_messages(folder):
    """The contents of the messages in a Maildir folder, sorted, with CRLF line ends (the
    clients store LF) and without the fields the clients added."""
    contents = []
    for sub in ("new", "cur"):
        directory = os.path.join(folder, sub)
        for name in os.listdir(directory) if os.path.isdir(directory) else []:
            with open(os.path.join(directory, name), "rb") as file:
                contents.append(without_client_fields(file.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")))
    return sorted(contents)


def subject_of(content):
    return email.message_from_bytes(content)["Subject"]


class SyncClients(ImapTestCase):

    def setUp(self):
        self.start_gateway()
        self.maildir = os.path.join(self.gateway.root, "maildir")

    def deliver(self, content):
        with smtplib.SMTP(HOST, self.gateway.smtp_port, timeout=SOCKET_TIMEOUT) as smtp:
            smtp.sendmail("d@example.org", [f"{USER}@example.com"], content)

    def expect_synced(self, folder, expected):
        self.assertEqual(maildir_messages(folder), sorted(expected))

    def test_mbsync_pulls_then_pulls_only_the_new_one_and_its_expunge_archives(self):
        mbsync = require_tool("mbsync")
        rc_file = os.path.join(self.gateway.root, "mbsyncrc")
        with open(rc_file, "w") as file:
            file.write(f"IMAPAccount gateway\nHost {HOST}\nPort {self.gateway.imap_port}\nUser {USER}\n"
                       f'Pass "{PASSWORD}"\nSSLType None\nAuthMechs LOGIN\n\n'
                       "IMAPStore remote\nAccount gateway\n\n"
                       f"MaildirStore local\nPath {self.maildir}/\nInbox {self.maildir}/INBOX\n\n"
                       "Channel inbox\nFar :remote:INBOX\nNear :local:INBOX\nCreate Near\n"
                       "Sync All\nExpunge Both\nSyncState *\n")
        os.mkdir(self.maildir)
        sync = [mbsync, "--config", rc_file, "--quiet", "inbox"]
        env = self.gateway.environment()
        self.run_client(sync, env=env)
        inbox = os.path.join(self.maildir, "INBOX")
        self.expect_synced(inbox, MESSAGES)
        self.deliver(NEW_MESSAGE)
        # Mark the first message deleted on the near side: the next run flags it and expunges.
        cur = os.path.join(inbox, "cur")
        for sub in ("new", "cur"):
            for name in os.listdir(os.path.join(inbox, sub)):
                with open(os.path.join(inbox, sub, name), "rb") as file:
                    if subject_of(file.read()) == "first":
                        os.rename(os.path.join(inbox, sub, name),
                                  os.path.join(cur, name.split(":")[0] + ":2,ST"))
        self.run_client(sync, env=env)
        self.expect_synced(inbox, MESSAGES[1:] + [NEW_MESSAGE])
        self.assertEqual(self.gateway.files("History"), [self.names[0]])
        self.assertEqual(self.gateway.read("History", self.names[0]), MESSAGES[0])

    def test_offlineimap_pulls_then_pulls_only_the_new_one(self):
        offlineimap = require_tool("offlineimap")
        rc_file = os.path.join(self.gateway.root, "offlineimaprc")
        with open(rc_file, "w") as file:
            file.write("[general]\naccounts = gateway\nmetadata = " + os.path.join(self.gateway.root, "oi") +
                       "\n\n[Account gateway]\nlocalrepository = local\nremoterepository = remote\n\n"
                       f"[Repository local]\ntype = Maildir\nlocalfolders = {self.maildir}\n\n"
                       f"[Repository remote]\ntype = IMAP\nremotehost = {HOST}\nremoteport = {self.gateway.imap_port}\n"
                       f"remoteuser = {USER}\nremotepass = {PASSWORD}\nssl = no\nstarttls = no\n"
                       "folderfilter = lambda name: name == 'INBOX'\n")
        sync = [offlineimap, "-c", rc_file, "-o", "-u", "quiet"]
        self.run_client(sync, env=self.gateway.environment())
        inbox = os.path.join(self.maildir, "INBOX")
        self.expect_synced(inbox, MESSAGES)
        self.deliver(NEW_MESSAGE)
        self.run_client(sync, env=self.gateway.environment())
        self.expect_synced(inbox, MESSAGES + [NEW_MESSAGE])
        self.assertEqual(self.gateway.files("History"), [])

    def test_getmail_fetches_and_deletes_into_history(self):
        getmail = require_tool("getmail")
        for sub in ("new", "cur", "tmp"):
            os.makedirs(os.path.join(self.maildir, sub))
        # getmail delivers nothing as root: then it delivers as nobody, into a Maildir nobody may write.
        delivery_user = ""
        if os.geteuid() == 0:
            delivery_user = "user = nobody\n"
            os.chmod(self.gateway.root, 0o711)
            for directory in [self.maildir] + [os.path.join(self.maildir, sub) for sub in ("new", "cur", "tmp")]:
                os.chmod(directory, 0o777)
        rc_dir = os.path.join(self.gateway.root, "getmail")
        os.mkdir(rc_dir)
        with open(os.path.join(rc_dir, "getmailrc"), "w") as file:
            file.write(f"[retriever]\ntype = SimpleIMAPRetriever\nserver = {HOST}\nport = {self.gateway.imap_port}\n"
                       f"username = {USER}\npassword = {PASSWORD}\nmailboxes = (\"INBOX\",)\n\n"
                       f"[destination]\ntype = Maildir\npath = {self.maildir}/\n{delivery_user}\n"
                       "[options]\nread_all = false\ndelete = true\ndelivered_to = false\nreceived = false\n"
                       "verbose = 0\n")
        self.run_client([getmail, "--getmaildir", rc_dir, "--rcfile", "getmailrc"], env=self.gateway.environment())
        self.expect_synced(self.maildir, MESSAGES)
        self.assertEqual(self.gateway.files("History"), sorted(self.names))
        self.assertEqual(self.gateway.files("Mail"), [OTHER_NAME])

    def test_neomutt_deletes_over_imap_and_the_file_is_archived(self):
        neomutt = require_tool("neomutt")
        script = require_tool("script")
        rc_file = os.path.join(self.gateway.root, "neomuttrc")
        with open(rc_file, "w") as file:
            file.write(f'set folder = "imap://{USER}@{HOST}:{self.gateway.imap_port}/"\nset spoolfile = "+INBOX"\n'
                       f'set imap_pass = "{PASSWORD}"\nset ssl_force_tls = no\nset ssl_starttls = no\n'
                       "set quit = yes\nset delete = yes\nset move = no\nset imap_keepalive = 0\n"
                       "set sort = date-sent\n")
        env = dict(self.gateway.environment(), TERM="vt100")
        # The index opens on the first message by date; delete it and sync.
        command = f"{neomutt} -n -F {rc_file} -e 'push <first-entry><delete-message><sync-mailbox><quit>'"
        self.run_client([script, "-qec", command, "/dev/null"], stdin=subprocess.DEVNULL, env=env)
        self.assertEqual(self.gateway.files("History"), [self.names[0]])
        self.assertEqual(sorted(self.gateway.files("Mail")), sorted(self.names[1:] + [OTHER_NAME]))

    def test_fetchmail_in_idle_fetches_a_delivery_while_it_waits(self):
        fetchmail = require_tool("fetchmail")
        delivered = os.path.join(self.gateway.root, "delivered")
        os.mkdir(delivered)
        # Written beside and renamed, so that a message is counted only once it is whole.
        agent = f"/bin/sh -c 'n=$(ls {delivered} | wc -l); cat > {delivered}/.part && mv {delivered}/.part {delivered}/$n'"
        rc_file = os.path.join(self.gateway.root, "fetchmailrc")
        with open(rc_file, "w") as file:
            file.write(f"poll {HOST} with protocol IMAP port {self.gateway.imap_port}"
                       f" auth password timeout {int(SOCKET_TIMEOUT)}\n"
                       f'  user "{USER}" there with password "{PASSWORD}" is "{USER}" here\n'
                       f'  options idle fetchall no keep no rewrite no stripcr sslproto ""\n'
                       f'  mda "{agent}"\n')
        os.chmod(rc_file, 0o600)
        client = subprocess.Popen([fetchmail, "--fetchmailrc", rc_file, "--nosyslog", "--invisible", "--nodetach",
                                   "--daemon", "600", "--idfile", os.path.join(self.gateway.root, "fetchids"),
                                   "--pidfile", os.path.join(self.gateway.root, "fetchmail.pid")],
                                  env=self.gateway.environment(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)

        def stop_client():
            if client.poll() is None:
                client.kill()
            client.wait(timeout=SOCKET_TIMEOUT)
            client.stderr.close()
        self.addCleanup(stop_client)

        def whole_messages():
            return [name for name in os.listdir(delivered) if not name.startswith(".")]

        def wait_for(observed, expected, deadline):
            """What observed() gives once it is expected, the deadline has passed or fetchmail has ended."""
            end = time.monotonic() + deadline
            while observed() != expected and time.monotonic() < end and client.poll() is None:
                time.sleep(0.05)
            return observed()

        def delivered_count():
            return len(whole_messages())

        def client_error():
            return client.stderr.read1() if client.poll() is not None else ""

        self.assertEqual(wait_for(delivered_count, 3, 30), 3, client_error())
        # The poll interval is far beyond the waits: the new one can only come through IDLE.
        self.deliver(NEW_MESSAGE)
        self.assertEqual(wait_for(delivered_count, 4, 30), 4, client_error())
        with open(os.path.join(delivered, "3"), "rb") as file:
            self.assertIn(b"arrived later", file.read())
        # fetchmail flags and expunges a message only once its delivery agent has ended, so the
        # archive follows the delivered file by a round trip.
        self.assertEqual(wait_for(lambda: self.gateway.files("Mail"), [OTHER_NAME], 30), [OTHER_NAME], client_error())
        self.assertEqual(len(self.gateway.files("History")), 4)
