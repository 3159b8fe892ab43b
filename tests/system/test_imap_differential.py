"""One IMAP session against the built program and against Dovecot's IMAP server over the same
messages: logins, selection, every FETCH item clients send, SEARCH keys, flag changes, copies,
moves, expunges, mailbox management and listing. Their answers must agree up to what IMAP leaves
free (the order of FETCH items, flags and LIST lines, quoted or atom names, UID set notation);
where they differ by design, the difference is in KNOWN_DIFFERENCES with its reason."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "imap"))
import imap_peer  # noqa: E402
from harness import GatewayTestCase  # noqa: E402
from test_imap_clients import wait_greeting  # noqa: E402

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "imap", "corpus")
# Dovecot turns bare line feeds into CR LF; we serve the file as stored. The message model's own
# comparison covers that message.
MESSAGES = sorted(os.path.join(CORPUS, name) for name in os.listdir(CORPUS) if name != "bare-lf.eml")

SCRIPT = """
LOGIN diff secret
CAPABILITY
NAMESPACE
LIST "" ""
LIST "" *
LIST "" %
LSUB "" *
STATUS INBOX (MESSAGES RECENT UIDNEXT UNSEEN)
EXAMINE INBOX
FETCH 1:* (FLAGS UID RFC822.SIZE INTERNALDATE)
FETCH 2 (ENVELOPE BODYSTRUCTURE)
FETCH 3 BODY[]
FETCH 3 FLAGS
STORE 3 +FLAGS (\\Flagged)
UNSELECT
SELECT INBOX
STATUS INBOX (MESSAGES RECENT UNSEEN)
FETCH 1:* (UID FLAGS)
FETCH 1 BODY[]
FETCH 1 FLAGS
FETCH 2 BODY.PEEK[HEADER.FIELDS (From Subject)]
FETCH 2 BODY.PEEK[1]<0.20>
FETCH 3 BODY[TEXT]<5.10>
FETCH 4 (RFC822.HEADER)
FETCH 4 (RFC822.TEXT)
FETCH 5 RFC822
FETCH 6 FAST
FETCH 6 ALL
FETCH 6 FULL
FETCH 7 (BODY.PEEK[HEADER.FIELDS.NOT (Received)] BODY.PEEK[1.MIME] BODY.PEEK[]<0.40>)
FETCH 8 (BODY BODY.PEEK[2.1] BODY.PEEK[2.HEADER] BODY.PEEK[2.TEXT]<3.100>)
FETCH 4 (BODY.PEEK[2] BODY.PEEK[2.MIME] BODY.PEEK[3.1] BODY.PEEK[9])
UID FETCH 1:* (FLAGS)
UID FETCH 5 (BODY.PEEK[HEADER])
UID FETCH 100 FLAGS
UID FETCH 7:* UID
FETCH 9 FLAGS
FETCH 7:9 UID
FETCH 1,9 FLAGS
FETCH 0 FLAGS
STORE 9 +FLAGS (\\Seen)
COPY 8:9 Trash
MOVE 9 Trash
UID COPY 9 Trash
FETCH * UID
FETCH 7:* UID
SEARCH ALL
SEARCH SEEN
SEARCH UNSEEN
SEARCH NEW
SEARCH OLD
SEARCH RECENT
SEARCH FROM example
SEARCH LARGER 1000
SEARCH NOT LARGER 1000
SEARCH OR SEEN LARGER 2000
SEARCH 2:4
SEARCH UID 1:3
SEARCH 9
SEARCH HEADER Content-Type multipart
SEARCH BODY alternative
SEARCH TEXT nested
SEARCH SINCE 1-Jan-2000
SEARCH BEFORE 1-Jan-2000
SEARCH SENTBEFORE 1-Jan-2024
SEARCH SENTSINCE 1-Jan-2024 SMALLER 1000
STORE 2 +FLAGS (\\Flagged)
STORE 2 FLAGS.SILENT (\\Seen \\Flagged)
FETCH 2 FLAGS
STORE 3 -FLAGS (\\Seen)
UID STORE 4 +FLAGS ($Work)
STORE 1:2 +FLAGS.SILENT (\\Answered)
UID STORE 7:8 FLAGS (\\Draft $Later)
FETCH 1:* FLAGS
SEARCH FLAGGED
SEARCH ANSWERED UNFLAGGED
SEARCH DRAFT
SEARCH KEYWORD $Work
SEARCH UNKEYWORD $Work
UID SEARCH SEEN
UID SEARCH UID 2:5 NOT SEEN
CREATE Archive
CREATE Archive/2024
CREATE Work
CREATE INBOX
CREATE Work
LIST "" *
LIST "" Archive/%
LIST "" A*
LIST Archive %
LIST "" %/%
LIST "" inbox
LIST "" Nothing*
SUBSCRIBE Work
LSUB "" *
UNSUBSCRIBE Work
LSUB "" *
COPY 1:2 Archive
UID COPY 3 Work
MOVE 4 Work
UID MOVE 5 Archive
COPY 1 Nowhere
STATUS Archive (MESSAGES UIDNEXT UNSEEN)
STATUS Work (MESSAGES RECENT)
STATUS Nowhere (MESSAGES)
STORE 1 +FLAGS (\\Deleted)
EXPUNGE
UID STORE 6 +FLAGS (\\Deleted)
UID EXPUNGE 6
FETCH 1:* (UID FLAGS)
STORE 2 +FLAGS (\\Deleted)
CLOSE
SELECT Archive
FETCH 1:* (UID FLAGS RFC822.SIZE)
UID FETCH 1:* (BODY.PEEK[HEADER.FIELDS (Subject)])
CLOSE
SELECT Nowhere
FETCH 1 FLAGS
RENAME Work Projects
RENAME Archive Projects
RENAME Nowhere Elsewhere
LIST "" *
STATUS Projects (MESSAGES UIDNEXT)
DELETE Archive/2024
DELETE Projects
DELETE INBOX
DELETE Nowhere
CREATE Empty
SELECT Empty
FETCH * FLAGS
FETCH 1:* UID
STORE * +FLAGS (\\Seen)
COPY 1:* INBOX
MOVE * INBOX
UID FETCH 1:* FLAGS
UID STORE * +FLAGS (\\Seen)
SEARCH *
SEARCH 1:*
CLOSE
DELETE Empty
CREATE Team/Sub
CREATE Team/Sub/Deep
LIST "" Team*
DELETE Team
SELECT Team
RENAME Team Group
RENAME Group Group/Sub/Inner
LIST "" *
CREATE Group
LIST "" Group*
STATUS Group (MESSAGES)
DELETE Group
LIST "" Group
DELETE Group
DELETE Group/Sub/Deep
DELETE Group/Sub
LIST "" *
STATUS INBOX (MESSAGES UIDNEXT)
STATUS Trash (MESSAGES)
LOGOUT
"""
COMMANDS = [line for line in SCRIPT.splitlines() if line.strip()]

# Where Dovecot's answer is not ours, and why ours stands.
KNOWN_DIFFERENCES = {
    "STORE 3 +FLAGS (\\Flagged)":
        "STORE in a mailbox opened by EXAMINE: Dovecot answers OK and changes nothing; we answer "
        "NO [READ-ONLY], as nothing can be stored there",
    "FETCH 7 (BODY.PEEK[HEADER.FIELDS.NOT (Received)] BODY.PEEK[1.MIME] BODY.PEEK[]<0.40>)":
        "a header without its empty line: Dovecot adds one only when the last field is selected; "
        "we always end the section with one",
    "UID STORE 4 +FLAGS ($Work)":
        "Dovecot announces a keyword's first use with new FLAGS and PERMANENTFLAGS lines; our "
        "PERMANENTFLAGS always hold \\*, any keyword may be set, and none is announced",
    "UID STORE 7:8 FLAGS (\\Draft $Later)":
        "as above: Dovecot announces the new keyword $Later, we do not",
    "LSUB \"\" *":
        "LSUB's attributes: Dovecot repeats Trash's special use there; we give it in LIST only",
    "MOVE 4 Work":
        "Dovecot sends a new RECENT count after the EXPUNGE of a moved or expunged message; the "
        "count only shrinks then, and EXPUNGE already tells the client",
    "UID MOVE 5 Archive": "as for MOVE 4 Work: no RECENT after EXPUNGE",
    "EXPUNGE": "as for MOVE 4 Work: no RECENT after EXPUNGE",
    "UID EXPUNGE 6": "as for MOVE 4 Work: no RECENT after EXPUNGE",
    "LIST \"\" Group":
        "a mailbox deleted while it has children keeps its name as \\Noselect, as IMAP has it; "
        "Dovecot still lists it as selectable, though SELECT and DELETE then find no such mailbox",
    "STATUS Trash (MESSAGES)":
        "Trash is History: what IMAP expunges from INBOX is archived there, as POP3's DELE does; "
        "Dovecot's Trash only holds what is copied into it",
}
# A mailbox called Archive (like Sent, Drafts and Junk) has its special use in our LIST;
# Dovecot's configuration here gives none but Trash's.
ARCHIVE_USE = (rb"(\* LIST \([^)]*) \\Archive\)", rb"\1)")

# Codes that only say why a command failed: we give them, Dovecot mostly does not.
WHY_CODES = rb"^TAG NO \[(NONEXISTENT|CANNOT|ALREADYEXISTS)\]$"
# Dovecot's word that STATUS of the selected mailbox is a client's mistake; we answer it plainly.
WARNING_CODES = rb"^TAG OK \[CLIENTBUG\]$"


def element_end(data, pos):
    """Where the IMAP element that starts at pos ends: a quoted string, a literal, a parenthesised
    list or an atom (a section and its partial included)."""
    first = data[pos:pos + 1]
    if first == b'"':
        pos += 1
        while data[pos:pos + 1] != b'"':
            pos += 2 if data[pos:pos + 1] == b"\\" else 1
        return pos + 1
    if first == b"{":
        close = data.index(b"}\r\n", pos)
        return close + 3 + int(data[pos + 1:close])
    if first == b"(":
        pos += 1
        while data[pos:pos + 1] != b")":
            pos = pos + 1 if data[pos:pos + 1] == b" " else element_end(data, pos)
        return pos + 1
    while pos < len(data) and data[pos:pos + 1] not in (b" ", b"(", b")"):
        pos = data.index(b"]", pos) + 1 if data[pos:pos + 1] == b"[" else pos + 1
    return pos


def tokens(data):
    """The top-level elements of a parenthesised list's inside, as bytes."""
    out, pos = [], 0
    while pos < len(data):
        if data[pos:pos + 1] == b" ":
            pos += 1
            continue
        end = element_end(data, pos)
        out.append(data[pos:end])
        pos = end
    return out


def canonical_fetch(line):
    """A FETCH response with its items sorted, section labels in capitals and flags sorted."""
    match = re.match(rb"^(\* \d+ FETCH) \((.*)\)$", line, flags=re.S)
    if not match:
        return line
    parts = tokens(match.group(2))
    items = []
    for name, value in zip(parts[0::2], parts[1::2]):
        if name == b"FLAGS":
            value = b"(" + b" ".join(sorted(value[1:-1].split())) + b")"
        items.append(name.upper() + b" " + value)
    return match.group(1) + b" (" + b" ".join(sorted(items)) + b")"


def expand_uids(text):
    numbers = []
    for part in text.split(b","):
        first, _, last = part.partition(b":")
        numbers += range(int(first), int(last or first) + 1)
    return b",".join(b"%d" % n for n in numbers)


def canonical(answer):
    """One command's answer with what IMAP leaves to the server made alike."""
    lines, listed = [], []
    for line in answer:
        if line == b"* OK [NOMODSEQ]":  # Dovecot's word that it keeps no modification sequences
            continue
        line = re.sub(rb"\[COPYUID \d+ ([\d:,]+) ([\d:,]+)\]",
                      lambda m: b"[COPYUID * " + expand_uids(m.group(1)) + b" " + expand_uids(m.group(2)) + b"]", line)
        line = re.sub(WHY_CODES, b"TAG NO", line)
        line = re.sub(WARNING_CODES, b"TAG OK", line)
        if line.startswith((b"* LIST ", b"* LSUB ", b"* STATUS ")):
            line = re.sub(rb'"([A-Za-z0-9/._-]+)"', rb"\1", line)
            line = re.sub(*ARCHIVE_USE, line)
        if line.startswith((b"* LIST ", b"* LSUB ")):
            listed.append(line)
            continue
        lines.append(canonical_fetch(line))
    return sorted(listed) + lines


@unittest.skipUnless(os.path.exists(imap_peer.DOVECOT), "dovecot-imapd is not installed")
class SessionAgainstDovecot(GatewayTestCase):
    maxDiff = None

    def test_one_session_answers_as_dovecot_does(self):
        self.assertEqual(len(set(KNOWN_DIFFERENCES) - set(COMMANDS)), 0, "a known difference names no command")
        with imap_peer.Dovecot(MESSAGES) as dovecot:
            theirs = imap_peer.run_script(dovecot.port, COMMANDS)
        gateway = self.make_gateway()
        contents = []
        for path in MESSAGES:
            with open(path, "rb") as file:
                contents.append(file.read())
        gateway.place_messages(imap_peer.USER, contents)
        gateway.set_password(imap_peer.USER, imap_peer.PASSWORD)
        gateway.start()
        wait_greeting(gateway.imap_port)
        ours = imap_peer.run_script(gateway.imap_port, COMMANDS)
        for command, mine, reference in zip(COMMANDS, ours, theirs):
            mine, reference = canonical(mine), canonical(reference)
            with self.subTest(command=command):
                if command in KNOWN_DIFFERENCES:
                    # A listed difference that is gone is taken off the list.
                    self.assertNotEqual(mine, reference, "no longer differs: " + KNOWN_DIFFERENCES[command])
                else:
                    self.assertEqual(b"\n".join(mine).decode(errors="replace"),
                                     b"\n".join(reference).decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
