"""Our message model against Dovecot's IMAP server: the FETCH items and SEARCH matches of a
corpus of tricky messages, rendered by imap_fetch_render for each file, compared with Dovecot's
answers over a Maildir of the same files."""

import os
import re
import subprocess
import unittest

import imap_peer

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
RENDER = os.environ.get("IMAP_FETCH_RENDER", "")
MESSAGES = sorted(os.path.join(CORPUS, name) for name in os.listdir(CORPUS))
# Stored with bare line feeds: we serve the bytes as POP3 does, while Dovecot counts and sends
# each LF as CR LF. Their sizes differ by design; what the ranges hold must not.
BARE_LF = {"bare-lf.eml"}

# Where Dovecot's answer is not the one we give, and why ours stands.
KNOWN_DIFFERENCES = {
    ("no-body.eml", "BODY.PEEK[HEADER.FIELDS.NOT (Subject Content-Type)]"):
        "a header without its empty line: Dovecot adds one only when the last field is selected; "
        "we always end the section with one, as RFC 3501 has it",
}

ITEMS = ["ENVELOPE", "BODYSTRUCTURE", "BODY", "RFC822.SIZE", "BODY.PEEK[]", "BODY.PEEK[HEADER]", "BODY.PEEK[TEXT]",
         "BODY.PEEK[HEADER.FIELDS (From Subject X-Only)]", "BODY.PEEK[HEADER.FIELDS.NOT (Subject Content-Type)]",
         "BODY.PEEK[]<7.30>", "BODY.PEEK[TEXT]<0.10>", "BODY.PEEK[]<100000.5>"]
# Every section any message of the corpus has, and some that none has.
for part in ["1", "2", "3", "4", "5", "1.1", "2.1", "2.2", "3.1", "3.2", "2.1.1", "2.1.2", "2.2.1"]:
    ITEMS += ["BODY.PEEK[%s]" % part, "BODY.PEEK[%s.MIME]" % part]
for part in ["2", "3", "4"]:
    ITEMS += ["BODY.PEEK[%s.HEADER]" % part, "BODY.PEEK[%s.TEXT]" % part,
              "BODY.PEEK[%s.HEADER.FIELDS (Subject)]" % part]

SEARCHES = [
    ["FROM", "pirard"], ["FROM", "Andr"], ["FROM", "inner"], ["FROM", "b.example"], ["TO", "moore"],
    ["TO", "one@example"], ["CC", "undisclosed"], ["BCC", "hidden"], ["SUBJECT", "birnen"],
    ["SUBJECT", "over two"], ["SUBJECT", "FWD"], ["HEADER", "X-Only", ""], ["HEADER", "Message-ID", "encoded"],
    ["HEADER", "Content-Type", "multipart"], ["BODY", "alternative"], ["BODY", "html = alternative"],
    ["BODY", "inneren"], ["BODY", "epilogue"], ["BODY", "word word"], ["TEXT", "nested"], ["TEXT", "params@"],
    ["TEXT", "flowed text"], ["SENTBEFORE", "1-Jan-2024"], ["SENTON", "15-Mar-2022"], ["SENTON", "7-Feb-2024"],
    ["SENTSINCE", "1-Jan-2024"], ["LARGER", "1000"], ["SMALLER", "200"],
    # UTF-8 needles: 8-bit headers, encoded words and bodies in other charsets and encodings.
    ["SUBJECT", "Grüße aus"], ["SUBJECT", "Äpfel und"], ["FROM", "André"], ["TO", "Zoë"],
    ["BODY", "Grüße aus dem"], ["BODY", "Schöne Grüße"], ["TEXT", "Köln"],
]


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def search_command(key):
    """SEARCH with the key's arguments as atoms, quoted strings or, for UTF-8 text, literals
    (LITERAL+, so that the script needs no continuation)."""
    def argument(text):
        if not text.isascii():
            return "{%d+}\r\n%s" % (len(text.encode()), text)
        return text if re.fullmatch(r"[0-9A-Za-z-]+", text) else quote(text)
    charset = "CHARSET UTF-8 " if not all(a.isascii() for a in key) else ""
    return "SEARCH " + charset + " ".join([key[0]] + [argument(a) for a in key[1:]])


def label_upper(item):
    """The data of one FETCH item with its section label in capitals, as Dovecot gives it."""
    label, _, rest = item.partition(b" ")
    return label.upper() + b" " + rest


def ours(path, *args):
    result = subprocess.run([RENDER, path] + list(args), capture_output=True, timeout=30)
    if result.returncode != 0:
        raise AssertionError("imap_fetch_render %s %s: %s" % (path, args, result.stderr.decode()))
    return result.stdout


def as_literal(item):
    """Sections always come as literals from Dovecot; ours come quoted when they can be."""
    match = re.match(rb'^(\S+) "((?:[^"\\]|\\.)*)"$', item, flags=re.S)
    if not match:
        return item
    text = re.sub(rb"\\(.)", rb"\1", match.group(2))
    return match.group(1) + b" {%d}\r\n" % len(text) + text


def literal_crlf(item):
    """A section of a bare-LF message as Dovecot sends it: every LF as CR LF."""
    label, _, text = item.partition(b"}\r\n")
    if not text and not item.endswith(b"}\r\n"):
        return item
    converted = re.sub(rb"(?<!\r)\n", b"\r\n", text)
    return re.sub(rb"\{\d+$", b"{%d" % len(converted), label) + b"}\r\n" + converted


def canonical_strings(item):
    """Every literal that could be a quoted string, as one: servers choose either freely."""
    out, pos = b"", 0
    for match in re.finditer(rb"\{(\d+)\}\r\n", item):
        if match.start() < pos:
            continue
        size = int(match.group(1))
        text = item[match.end():match.end() + size]
        out += item[pos:match.start()]
        if re.search(rb"[\r\n\x00\x80-\xff]", text):
            out += item[match.start():match.end() + size]
        else:
            out += b'"' + text.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'
        pos = match.end() + size
    return out + item[pos:]


def mask_numbers(item):
    return re.sub(rb"(?<![\w.\"]) ?\d+(?=[ )])", b" N", item)


@unittest.skipUnless(os.path.exists(imap_peer.DOVECOT), "skipped: dovecot-imapd is not installed")
class FetchAgainstDovecot(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        if not RENDER:
            raise unittest.SkipTest("skipped: IMAP_FETCH_RENDER is not set")
        commands = ["LOGIN %s %s" % (imap_peer.USER, imap_peer.PASSWORD), "SELECT INBOX"]
        for number in range(1, len(MESSAGES) + 1):
            commands += ["FETCH %d (%s)" % (number, item) for item in ITEMS]
        commands += [search_command(key) for key in SEARCHES]
        with imap_peer.Dovecot(MESSAGES) as dovecot:
            answers = imap_peer.run_script(dovecot.port, commands)
        cls.fetched = answers[2:2 + len(MESSAGES) * len(ITEMS)]
        cls.searched = answers[2 + len(MESSAGES) * len(ITEMS):]

    def test_fetch_items_match_dovecot(self):
        answers = iter(self.fetched)
        for path in MESSAGES:
            name = os.path.basename(path)
            for item in ITEMS:
                theirs = imap_peer.fetch_item(next(answers))
                mine = as_literal(ours(path, item))
                if (name, item) in KNOWN_DIFFERENCES:
                    continue
                with self.subTest(message=name, item=item):
                    self.assertIsNotNone(theirs)
                    if name in BARE_LF:
                        if item.startswith("BODY.PEEK[") and "<" not in item:
                            mine = literal_crlf(mine)
                        elif item in ("BODYSTRUCTURE", "BODY"):
                            mine, theirs = mask_numbers(mine), mask_numbers(theirs)
                        else:
                            continue
                    if not item.startswith("BODY.PEEK["):
                        mine, theirs = canonical_strings(mine), canonical_strings(theirs)
                    self.assertEqual(label_upper(mine).decode(errors="replace"),
                                     label_upper(theirs).decode(errors="replace"))

    def test_stored_bytes_and_sizes_are_the_files(self):
        # What Dovecot converts in a bare-LF message, we serve as stored, as POP3 does.
        for path in MESSAGES:
            with open(path, "rb") as file:
                data = file.read()
            with self.subTest(message=os.path.basename(path)):
                self.assertEqual(ours(path, "RFC822.SIZE"), b"RFC822.SIZE %d" % len(data))
                self.assertEqual(as_literal(ours(path, "BODY.PEEK[]")), b"BODY[] {%d}\r\n" % len(data) + data)

    def test_search_matches_dovecot(self):
        for key, answer in zip(SEARCHES, self.searched):
            line = next(l for l in answer if l.startswith(b"* SEARCH"))
            theirs = [int(n) for n in line.split()[2:]]
            mine = [n for n, path in enumerate(MESSAGES, 1) if ours(path, "search", *key) == b"1\n"]
            with self.subTest(key=key):
                self.assertEqual(mine, theirs, "messages: %s" % [os.path.basename(p) for p in MESSAGES])


if __name__ == "__main__":
    unittest.main()
