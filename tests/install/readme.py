"""What README.md shows, taken from it as it stands: fenced snippets, indented command blocks and
commands between backticks. Each finder fails the test when the README no longer has it."""

import os
import re


def readme_text():
    with open(os.environ["MAILNOOK_README"], encoding="utf-8") as file:
        return file.read()


def readme_snippet(language):
    """The first fenced block of README.md with that info string."""
    found = re.search(rf"^```{re.escape(language)}\n(.*?)^```$", readme_text(), re.MULTILINE | re.DOTALL)
    if found is None:
        raise AssertionError(f"README.md has no ```{language} block")
    return found.group(1)


def readme_block(start):
    """The indented block of README.md that has a line starting with `start`, without its indent."""
    for block in re.findall(r"(?:^    .+\n)+", readme_text(), re.MULTILINE):
        lines = [line[4:] for line in block.splitlines()]
        if any(line.startswith(start) for line in lines):
            return "\n".join(lines) + "\n"
    raise AssertionError(f"README.md has no indented block with a line starting {start!r}")


def readme_inline(start):
    """The first command between backticks in README.md that starts with `start`."""
    found = re.search(rf"`({re.escape(start)}[^`]*)`", readme_text())
    if found is None:
        raise AssertionError(f"README.md shows no `{start}...`")
    return found.group(1)


def readme_indented(start):
    """The first line of README.md, at any indent, that starts with `start` (inside a list an
    indented command is indented further)."""
    found = re.search(rf"^ +({re.escape(start)}.*)$", readme_text(), re.MULTILINE)
    if found is None:
        raise AssertionError(f"README.md shows no {start}...")
    return found.group(1)
