"""USER's maildrop as the tests of real POP3 and IMAP clients find it: USER's messages beside
another user's in Mail, and USER's password; what is left of it after a client has fetched and
deleted every message; and a fetchmail run that does so."""

import os

from harness import HOST, SOCKET_TIMEOUT, crlf_lines

USER = "sales"
PASSWORD = "s3cret-Pw 7"
# Another user's message, which a session of USER must neither see nor delete.
OTHER_NAME = "SMPFFF0.bob"
OTHER_MESSAGE = crlf_lines(b"Subject: not for sales", b"", b"private")


def seed(gateway, messages):
    """Puts USER's messages (oldest first) and the other user's into Mail and sets USER's
    password; returns the names of USER's files."""
    names = gateway.place_messages(USER, messages)
    with open(gateway.path("Mail", OTHER_NAME), "wb") as file:
        file.write(OTHER_MESSAGE)
    gateway.set_password(USER, PASSWORD)
    return names


def assert_archived(test, gateway, names, messages):
    """USER's messages left Mail for History intact; the other user's stays."""
    test.assertEqual(gateway.files("Mail"), [OTHER_NAME])
    test.assertEqual(gateway.files("History"), sorted(names))
    for name, content in zip(names, messages):
        test.assertEqual(gateway.read("History", name), content, name)


def fetchmail_all(test, fetchmail, protocol, port):
    """Runs fetchmail once over USER's maildrop (protocol POP3 or IMAP) on port of test.gateway,
    fetching and deleting every message; returns the messages in the order it handed them over."""
    root = test.gateway.root
    delivered = os.path.join(root, "delivered")
    os.mkdir(delivered)
    # The delivery agent numbers the files in the order fetchmail hands the messages over.
    agent = f"/bin/sh -c 'cat > {delivered}/$(ls {delivered} | wc -l)'"
    rc_file = os.path.join(root, "fetchmailrc")
    with open(rc_file, "w") as file:
        file.write(f'poll {HOST} with protocol {protocol} port {port}'
                   f' auth password timeout {int(SOCKET_TIMEOUT)}\n'
                   f'  user "{USER}" there with password "{PASSWORD}" is "{USER}" here\n'
                   f'  options fetchall no keep no rewrite no stripcr sslproto ""\n'
                   f'  mda "{agent}"\n')
    os.chmod(rc_file, 0o600)  # fetchmail refuses a readable rc file
    # --invisible: no Received header of fetchmail's own, so the bytes stay comparable.
    # A private lock file, or fetchmail runs of parallel tests refuse one another.
    test.run_client([fetchmail, "--fetchmailrc", rc_file, "--nosyslog", "--invisible",
                     "--idfile", os.path.join(root, "fetchids"),
                     "--pidfile", os.path.join(root, "fetchmail.pid")],
                    env=test.gateway.environment())
    fetched = []
    for index in range(len(os.listdir(delivered))):
        with open(os.path.join(delivered, str(index)), "rb") as file:
            fetched.append(file.read())
    return fetched
