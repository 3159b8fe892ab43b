#!/usr/bin/env python3
"""Draws the program's icons and logo into res/icons/: the window icon and the logo as XPM
sources, the tray icons as SVG pictures, one for each size a panel asks for.

Run it from anywhere after changing a picture; the files it writes are committed, so the build
itself needs no Python (it renders the SVG pictures with Qt). The pictures keep to the 16 standard
colours.
"""

import math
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


# The tray icons are vector pictures, one for each size the panels ask for, so that each size is
# drawn on whole pixels instead of shrunk from another. Their shapes are laid out on a 32-unit
# grid; every edge falls on the nearest whole pixel of the size drawn, and outlines stay one pixel
# wide at every size. A white halo one pixel wide round every shape keeps the dark outlines
# apart from a dark panel, while on a light one the outlines themselves stand out.
TRAY_SIZES = (16, 22, 24, 32)
HALO = "w"


class VectorIcon:
    def __init__(self, size):
        self.size = size
        self.shapes = []  # (x0, y0, x1, y1, colour) in pixels, x1 and y1 excluded
        self.silhouette = []  # the rectangles the halo goes round

    def snap(self, units):
        return math.floor(units * self.size / 32 + 0.5)

    def rect(self, x0, y0, x1, y1, colour, outline=True):
        """Fills the rectangle from (x0, y0) up to (x1, y1), in grid units; returns it in pixels."""
        box = (self.snap(x0), self.snap(y0), self.snap(x1), self.snap(y1))
        self.shapes.append((*box, colour))
        if outline:
            self.silhouette.append(box)
        return box

    def box(self, x0, y0, x1, y1, inside, edge="k"):
        """A rectangle with a one-pixel edge; returns its inside in pixels."""
        px0, py0, px1, py1 = self.rect(x0, y0, x1, y1, edge)
        self.shapes.append((px0 + 1, py0 + 1, px1 - 1, py1 - 1, inside))
        return px0 + 1, py0 + 1, px1 - 1, py1 - 1

    def pixels(self, x0, y0, x1, y1, colour):
        """Fills a rectangle given in pixels, inside a shape drawn before."""
        self.shapes.append((x0, y0, x1, y1, colour))

    def line(self, x0, x1, y, colour):
        """A line one pixel high from x0 to x1 (grid units) at row y (grid units)."""
        row = self.snap(y)
        self.pixels(self.snap(x0), row, self.snap(x1), row + 1, colour)

    def svg(self):
        size = self.size
        parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
                 f'viewBox="0 0 {size} {size}" shape-rendering="crispEdges">']
        rects = [(x0 - 1, y0 - 1, x1 + 1, y1 + 1, HALO) for x0, y0, x1, y1 in self.silhouette]
        rects += self.shapes
        for x0, y0, x1, y1, colour in rects:
            x0, y0 = max(x0, 0), max(y0, 0)
            x1, y1 = min(x1, size), min(y1, size)
            if x1 > x0 and y1 > y0:
                parts.append(f'  <rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" '
                             f'fill="{PALETTE[colour]}"/>')
        parts.append("</svg>")
        return "\n".join(parts) + "\n"


def draw_letter_box(icon):
    """A yellow letter-box plate with its slot; returns the slot's inside in pixels."""
    x0, y0, x1, y1 = icon.box(1, 13, 31, 30, "y")
    icon.pixels(x0, y1 - 1, x1, y1, "o")  # the shaded lower and right edges
    icon.pixels(x1 - 1, y0, x1, y1, "o")
    slot = icon.box(4, 18, 28, 23, "k")
    icon.pixels(slot[0], slot[1], slot[2], slot[1] + 1, "g")  # the flap's edge inside the slot
    return slot


def draw_letter(icon, x0, y0, x1, y1, stamp, lines):
    """A white letter with its stamp and address lines (x0, x1, row), in grid units."""
    icon.box(x0, y0, x1, y1, "w")
    icon.rect(*stamp, "r", outline=False)
    for lx0, lx1, row in lines:
        icon.line(lx0, lx1, row, "b")


def draw_mail(size):
    """The letter-box slot with two white letters pushed through it."""
    icon = VectorIcon(size)
    slot = draw_letter_box(icon)
    # The letter behind: only its right part shows. At 16 pixels one address line is all there
    # is room for.
    few = size < 22
    draw_letter(icon, 14, 2, 25, 22, (20, 4, 23, 7), [(20, 23, 10)] if few else [(20, 23, 9), (20, 23, 12)])
    # The letter in front, with its address and stamp.
    draw_letter(icon, 7, 6, 19, 22, (14, 8, 17, 11),
                [(9, 15, 13), (9, 17, 17)] if few else [(9, 15, 12), (9, 17, 15), (9, 14, 18)])
    icon.pixels(slot[0] - 1, slot[3], slot[2] + 1, slot[3] + 1, "k")  # the lower lip before both
    return icon


def draw_empty(size):
    """The same letter-box slot with nothing in it."""
    icon = VectorIcon(size)
    draw_letter_box(icon)
    return icon


def draw_busy(size):
    """A black-framed chequer of yellow, white and black, with a black grid to its left."""
    icon = VectorIcon(size)
    # Four cells of four units a side, whole pixels each, framed; its right edge where it is at 32.
    cell = icon.snap(4)
    right, top = icon.snap(30), icon.snap(7)
    side = 4 * cell + 2
    icon.silhouette.append((right - side, top, right, top + side))
    icon.pixels(right - side, top, right, top + side, "k")
    x0, y0 = right - side + 1, top + 1
    colours = "ywk"
    for row in range(4):
        for column in range(4):
            icon.pixels(x0 + column * cell, y0 + row * cell, x0 + (column + 1) * cell,
                        y0 + (row + 1) * cell, colours[(column + row) % 3])
    # The grid: lines three units apart, two pixels apart where three units are less.
    gx0, gy0, gx1, gy1 = icon.rect(1, 7, 11, 25, "w")
    step = max(2, icon.snap(3))
    for x in range(gx0, gx1, step):
        icon.pixels(x, gy0, x + 1, gy1, "k")
    for y in range(gy0, gy1, step):
        icon.pixels(gx0, y, gx1, y + 1, "k")
    return icon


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
    top = pathlib.Path(__file__).resolve().parent.parent
    out = top / "res" / "icons"
    out.mkdir(exist_ok=True)
    for name, draw in [("app", draw_app), ("logo", draw_logo)]:
        (out / f"{name}.xpm").write_text(draw().xpm(name))
    for name, draw in [("mail", draw_mail), ("busy", draw_busy), ("empty", draw_empty)]:
        for size in TRAY_SIZES:
            (out / f"{name}-{size}.svg").write_text(draw(size).svg())


if __name__ == "__main__":
    main()
