#!/usr/bin/env python3
"""Draws the program's icons and logo and writes them as XPM sources into res/icons/.

Run it from anywhere after changing a picture; the XPM files it writes are committed, so the
build itself needs no Python. The pictures keep to the 16 standard colours and to shapes two
pixels wide or more, so that they still read when the tray shows them at 16x16.
"""

import pathlib

PALETTE = {
    " ": "None",
    "k": "#000000",  # black
    "r": "#FF0000",  # red
    "o": "#808000",  # olive, the shaded edge of yellow
    "b": "#0000FF",  # blue
    "g": "#808080",  # grey
    "s": "#C0C0C0",  # silver, the dialog face
    "y": "#FFFF00",  # yellow
    "w": "#FFFFFF",  # white
}


class Canvas:
    def __init__(self, width, height, background=" "):
        self.width, self.height = width, height
        self.pixels = [[background] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def fill(self, x0, y0, x1, y1, colour):
        """Fills the rectangle with corners (x0, y0) and (x1, y1), both included."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, colour)

    def frame(self, x0, y0, x1, y1, colour):
        self.fill(x0, y0, x1, y0, colour)
        self.fill(x0, y1, x1, y1, colour)
        self.fill(x0, y0, x0, y1, colour)
        self.fill(x1, y0, x1, y1, colour)

    def box(self, x0, y0, x1, y1, inside, edge="k"):
        self.fill(x0, y0, x1, y1, inside)
        self.frame(x0, y0, x1, y1, edge)

    def xpm(self, name):
        used = sorted({c for row in self.pixels for c in row})
        assert len([c for c in used if c != " "]) <= 16, name
        lines = [f'"{self.width} {self.height} {len(used)} 1",']
        lines += [f'"{c} c {PALETTE[c]}",' for c in used]
        lines += [f'"{"".join(row)}",' for row in self.pixels]
        body = "\n".join(lines)
        return f"/* XPM */\nstatic const char* const {name}_xpm[] = {{\n{body}\n}};\n"


def draw_app():
    """A white upright box with a grey stepped top, standing in a grey tray."""
    c = Canvas(32, 32)
    # The box stands on the tray's floor; the front of the tray hides its foot.
    c.box(10, 8, 21, 24, "w")
    c.fill(19, 9, 20, 23, "s")  # its shaded side
    # The stepped top, widest at the bottom.
    c.box(8, 6, 23, 9, "g")
    c.box(11, 3, 20, 6, "g")
    c.box(13, 1, 18, 3, "g")
    # The tray: its back rim and floor, then its front, narrowing towards the bottom.
    c.fill(3, 20, 9, 20, "k")
    c.fill(22, 20, 28, 20, "k")
    c.fill(3, 21, 9, 23, "g")
    c.fill(22, 21, 28, 23, "g")
    c.fill(2, 20, 2, 23, "k")
    c.fill(29, 20, 29, 23, "k")
    for y in range(24, 30):
        inset = (y - 24) // 2
        c.fill(1 + inset, y, 30 - inset, y, "s")
        c.put(1 + inset, y, "k")
        c.put(30 - inset, y, "k")
    c.fill(1, 24, 30, 24, "k")
    c.fill(3, 29, 28, 29, "k")
    c.fill(4, 28, 27, 28, "g")
    return c


def draw_letter_box(c):
    """A yellow letter-box plate with its slot; returns the slot's top and bottom rows."""
    c.box(1, 13, 30, 29, "y")
    c.fill(2, 28, 29, 28, "o")
    c.fill(29, 14, 29, 28, "o")
    c.box(4, 18, 27, 22, "k")
    c.fill(5, 19, 26, 19, "g")  # the flap's edge inside the slot
    return 18, 22


def draw_mail():
    """The letter-box slot with two white letters pushed through it."""
    c = Canvas(32, 32)
    slot_top, slot_bottom = draw_letter_box(c)
    # The letter behind: only its right part shows.
    c.box(14, 2, 24, slot_bottom - 1, "w")
    c.fill(20, 4, 22, 6, "r")
    c.fill(20, 9, 22, 9, "b")
    c.fill(20, 12, 22, 12, "b")
    # The letter in front, with its address and stamp.
    c.box(7, 6, 18, slot_bottom - 1, "w")
    c.fill(14, 8, 16, 10, "r")
    c.fill(9, 12, 14, 12, "b")
    c.fill(9, 15, 16, 15, "b")
    c.fill(9, 18, 13, 18, "b")
    c.fill(4, slot_bottom, 27, slot_bottom, "k")  # the slot's lower lip in front of both
    return c


def draw_empty():
    """The same letter-box slot with nothing in it."""
    c = Canvas(32, 32)
    draw_letter_box(c)
    return c


def draw_busy():
    """A black-framed chequer of yellow, white and black, with a black grid to its left."""
    c = Canvas(32, 32)
    colours = "ywk"
    cell = 4
    x0, y0 = 13, 8
    for y in range(16):
        for x in range(16):
            c.put(x0 + x, y0 + y, colours[(x // cell + y // cell) % 3])
    c.frame(x0 - 1, y0 - 1, x0 + 16, y0 + 16, "k")
    # The grid: lines three pixels apart, as tall as the chequer.
    for x in range(1, 11, 3):
        c.fill(x, y0 - 1, x, y0 + 16, "k")
    for y in range(y0 - 1, y0 + 17, 3):
        c.fill(1, y, 10, y, "k")
    return c


# Upright glyphs of the word mark; rows 0-13 stand on the baseline, rows 14-15 descend.
GLYPHS = {
    "Q": [
        "..######..",
        ".########.",
        "###....###",
        "##......##",
        "##......##",
        "##......##",
        "##......##",
        "##......##",
        "##......##",
        "##......##",
        "##...##.##",
        "###...####",
        ".########.",
        "..########",
        "........##",
        ".........#",
    ],
    "u": ["##....##"] * 6 + ["##...###", "########", ".###.###"],
    "i": ["##", "##", "..", ".."] + ["##"] * 9,
    "l": ["##"] * 14,
    "m": ["##.###..###.", "############", "###..###..##"] + ["##...##...##"] * 6,
    "o": [".######.", "########"] + ["##....##"] * 5 + ["########", ".######."],
    "r": ["##.####", "#######", "###...."] + ["##....."] * 6,
}
CAP_ROWS = 14


def draw_logo():
    """The maker's word mark in black italic letters on the grey of the dialog face."""
    c = Canvas(96, 22, "s")
    word, gap = "Quillmoor", 2
    width = sum(len(GLYPHS[ch][0]) for ch in word) + gap * (len(word) - 1)
    left, top = (96 - width) // 2 - 2, 3
    x = left
    for ch in word:
        rows = GLYPHS[ch]
        first_row = CAP_ROWS - len(rows) if ch != "Q" else 0
        for i, row in enumerate(rows):
            y = first_row + i
            slant = (CAP_ROWS - 1 - y) // 3  # lean right by one pixel every three rows
            for j, mark in enumerate(row):
                if mark == "#":
                    c.put(x + j + slant, top + y, "k")
        x += len(rows[0]) + gap
    return c


def main():
    out = pathlib.Path(__file__).resolve().parent.parent / "res" / "icons"
    out.mkdir(exist_ok=True)
    for name, draw in [("app", draw_app), ("mail", draw_mail), ("busy", draw_busy),
                       ("empty", draw_empty), ("logo", draw_logo)]:
        (out / f"{name}.xpm").write_text(draw().xpm(name))


if __name__ == "__main__":
    main()
