#!/usr/bin/env python3
"""Draws the pictures of fetchwick's default skin as PNG files.

    make_skin.py OUT_DIR

writes OUT_DIR/choose_NN.png and OUT_DIR/progress_NN.png, numbered by their index in
the picture sets "updpics\\choose" and "updpics\\progress" (the indices that
fetchwick.ini names), ready for `zqpic pack`. Only the standard library is used:
shapes are drawn with 4 x 4 supersampling, text with the small pixel font below.

choose:   0 background 420 x 300 (title, four link rows on a panel)
          1-4 Download button (style 6: normal, hover frame A, hover frame B, pressed)
          5-8 Cancel button (style 6, the same four looks)
progress: 0 background 400 x 180 (title, bar track, "%" sign)
          1-4 Cancel button (style 6)
          5 bar, 340 x 20
          6-15 digits 0 to 9 for the percentage
"""
import os
import struct
import sys
import zlib

# ---- PNG ------------------------------------------------------------------------------


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) floats in 0..1, straight (not premultiplied) alpha."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((to8(r), to8(g), to8(b), to8(a)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def to8(v):
    return max(0, min(255, int(round(v * 255))))


def hexcol(text, a=1.0):
    text = text.lstrip("#")
    return (int(text[0:2], 16) / 255, int(text[2:4], 16) / 255, int(text[4:6], 16) / 255, a)


# ---- Canvas ---------------------------------------------------------------------------


class Canvas:
    def __init__(self, width, height, fill=(0, 0, 0, 0)):
        self.w, self.h = width, height
        self.px = [[fill for _ in range(width)] for _ in range(height)]

    def blend(self, x, y, colour, cover):
        """Source-over of colour with extra coverage cover (0..1)."""
        if not (0 <= x < self.w and 0 <= y < self.h) or cover <= 0:
            return
        sr, sg, sb, sa = colour
        sa *= cover
        dr, dg, db, da = self.px[y][x]
        oa = sa + da * (1 - sa)
        if oa <= 0:
            self.px[y][x] = (0, 0, 0, 0)
            return
        mix = lambda s, d: (s * sa + d * da * (1 - sa)) / oa
        self.px[y][x] = (mix(sr, dr), mix(sg, dg), mix(sb, db), oa)

    def shape(self, inside, box, colour_at):
        """Fills the points where inside(x, y) holds; colour_at(x, y) gives the colour."""
        x0, y0, x1, y1 = (int(v) for v in box)
        for y in range(max(0, y0), min(self.h, y1 + 1)):
            for x in range(max(0, x0), min(self.w, x1 + 1)):
                # Pixels whose four corners agree are taken whole; edges are sampled.
                corners = (inside(x, y), inside(x + 1, y), inside(x, y + 1), inside(x + 1, y + 1))
                if all(corners) and inside(x + 0.5, y + 0.5):
                    self.blend(x, y, colour_at(x + 0.5, y + 0.5), 1.0)
                    continue
                if not any(corners) and not inside(x + 0.5, y + 0.5):
                    continue
                hits = 0
                for sy in range(4):
                    for sx in range(4):
                        if inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4):
                            hits += 1
                if hits:
                    self.blend(x, y, colour_at(x + 0.5, y + 0.5), hits / 16)

    def save(self, path):
        write_png(path, self.w, self.h, self.px)


def rounded(left, top, right, bottom, radius):
    def inside(x, y):
        if not (left <= x < right and top <= y < bottom):
            return False
        cx = min(max(x, left + radius), right - radius)
        cy = min(max(y, top + radius), bottom - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius

    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                hit = not hit
        return hit

    return inside


def vertical(top_colour, bottom_colour, top, bottom):
    def colour_at(_x, y):
        t = min(1.0, max(0.0, (y - top) / max(1, bottom - top)))
        return tuple(a + (b - a) * t for a, b in zip(top_colour, bottom_colour))

    return colour_at


def solid(colour):
    return lambda _x, _y: colour


# ---- Pixel font (5 x 7, two rows of descender) ---------------------------------------

GLYPHS = {
    "A": ".###. #...# #...# ##### #...# #...# #...#",
    "B": "####. #...# #...# ####. #...# #...# ####.",
    "C": ".###. #...# #.... #.... #.... #...# .###.",
    "D": "####. #...# #...# #...# #...# #...# ####.",
    "E": "##### #.... #.... ####. #.... #.... #####",
    "F": "##### #.... #.... ####. #.... #.... #....",
    "G": ".###. #...# #.... #.### #...# #...# .####",
    "H": "#...# #...# #...# ##### #...# #...# #...#",
    "I": ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",
    "K": "#...# #..#. #.#.. ##... #.#.. #..#. #...#",
    "L": "#.... #.... #.... #.... #.... #.... #####",
    "M": "#...# ##.## #.#.# #.#.# #...# #...# #...#",
    "N": "#...# #...# ##..# #.#.# #..## #...# #...#",
    "O": ".###. #...# #...# #...# #...# #...# .###.",
    "P": "####. #...# #...# ####. #.... #.... #....",
    "R": "####. #...# #...# ####. #.#.. #..#. #...#",
    "S": ".#### #.... #.... .###. ....# ....# ####.",
    "T": "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",
    "U": "#...# #...# #...# #...# #...# #...# .###.",
    "V": "#...# #...# #...# #...# #...# .#.#. ..#..",
    "W": "#...# #...# #...# #.#.# #.#.# #.#.# .#.#.",
    "Y": "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..",
    "a": "..... ..... .###. ....# .#### #...# .####",
    "b": "#.... #.... #.##. ##..# #...# #...# ####.",
    "c": "..... ..... .###. #.... #.... #...# .###.",
    "d": "....# ....# .##.# #..## #...# #...# .####",
    "e": "..... ..... .###. #...# ##### #.... .###.",
    "f": "..##. .#..# .#... ###.. .#... .#... .#...",
    "g": "..... ..... .#### #...# #...# #...# .#### ....# .###.",
    "h": "#.... #.... #.##. ##..# #...# #...# #...#",
    "i": "..#.. ..... .##.. ..#.. ..#.. ..#.. .###.",
    "j": "...#. ..... ..##. ...#. ...#. ...#. ...#. #..#. .##..",
    "k": "#.... #.... #..#. #.#.. ##... #.#.. #..#.",
    "l": ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",
    "m": "..... ..... ##.#. #.#.# #.#.# #.#.# #.#.#",
    "n": "..... ..... #.##. ##..# #...# #...# #...#",
    "o": "..... ..... .###. #...# #...# #...# .###.",
    "p": "..... ..... ####. #...# #...# #...# ####. #.... #....",
    "q": "..... ..... .#### #...# #...# #...# .#### ....# ....#",
    "r": "..... ..... #.##. ##..# #.... #.... #....",
    "s": "..... ..... .###. #.... .###. ....# ####.",
    "t": ".#... .#... ###.. .#... .#... .#..# ..##.",
    "u": "..... ..... #...# #...# #...# #..## .##.#",
    "v": "..... ..... #...# #...# #...# .#.#. ..#..",
    "w": "..... ..... #...# #...# #.#.# #.#.# .#.#.",
    "x": "..... ..... #...# .#.#. ..#.. .#.#. #...#",
    "y": "..... ..... #...# #...# #...# #...# .#### ....# .###.",
    "z": "..... ..... ##### ...#. ..#.. .#... #####",
    "0": ".###. #...# #..## #.#.# ##..# #...# .###.",
    "1": "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.",
    "2": ".###. #...# ....# ...#. ..#.. .#... #####",
    "3": "##### ...#. ..#.. ...#. ....# #...# .###.",
    "4": "...#. ..##. .#.#. #..#. ##### ...#. ...#.",
    "5": "##### #.... ####. ....# ....# #...# .###.",
    "6": "..##. .#... #.... ####. #...# #...# .###.",
    "7": "##### ....# ...#. ..#.. .#... .#... .#...",
    "8": ".###. #...# #...# .###. #...# #...# .###.",
    "9": ".###. #...# #...# .#### ....# ...#. .##..",
    " ": "..... ..... ..... ..... ..... ..... .....",
    ".": "..... ..... ..... ..... ..... .##.. .##..",
    ":": "..... .##.. .##.. ..... .##.. .##.. .....",
    "%": "##..# ##..# ...#. ..#.. .#... #..## #..##",
    "-": "..... ..... ..... ##### ..... ..... .....",
    "?": ".###. #...# ....# ...#. ..#.. ..... ..#..",
}


def text_width(text, scale):
    return len(text) * 6 * scale - scale


def draw_text(canvas, x, y, text, colour, scale=1, shadow=None, bold=False):
    """Top-left of the first glyph at (x, y); shadow: colour drawn 1 pixel down-right;
    bold: each glyph drawn twice, 1 pixel apart."""
    if shadow:
        draw_text(canvas, x + 1, y + 1, text, shadow, scale, bold=bold)
    if bold:
        draw_text(canvas, x + 1, y, text, colour, scale)
    for i, ch in enumerate(text):
        rows = GLYPHS[ch].split()
        gx = x + i * 6 * scale
        for ry, row in enumerate(rows):
            for rx, bit in enumerate(row):
                if bit == "#":
                    for dy in range(scale):
                        for dx in range(scale):
                            canvas.blend(gx + rx * scale + dx, y + ry * scale + dy, colour, 1.0)


# ---- The skin -------------------------------------------------------------------------

INK = hexcol("ffffff")
SHADOW = hexcol("000000", 0.55)
MUTED = hexcol("b8c6dd")
BG_TOP, BG_BOTTOM = hexcol("22324f"), hexcol("0e1524")
PANEL, PANEL_EDGE = hexcol("2a3c5c"), hexcol("4a6390")
ACCENT = hexcol("35b368")

BUTTONS = {
    # name: (top colour, bottom colour, edge)
    "download": (hexcol("3fc477"), hexcol("23894c"), hexcol("1b6a3b")),
    "cancel": (hexcol("6b7d9c"), hexcol("46566f"), hexcol("323f53")),
}


def lighter(c, t):
    return tuple(v + (1 - v) * t for v in c[:3]) + (c[3],)


def darker(c, t):
    return tuple(v * (1 - t) for v in c[:3]) + (c[3],)


def background(width, height, title, subtitle):
    c = Canvas(width, height)
    c.shape(lambda x, y: True, (0, 0, width, height), vertical(BG_TOP, BG_BOTTOM, 0, height))
    # A header band with an accent line under it.
    c.shape(lambda x, y: y < 64, (0, 0, width, 64), vertical(hexcol("2c4168"), hexcol("22324f"), 0, 64))
    c.shape(lambda x, y: 64 <= y < 66, (0, 64, width, 66), solid(ACCENT))
    # The update badge: a circle with an arrow pointing down into a tray.
    cx, cy = width - 36, 32
    c.shape(circle(cx, cy, 20), (cx - 21, cy - 21, cx + 21, cy + 21), vertical(hexcol("46d283"), hexcol("23894c"), cy - 20, cy + 20))
    arrow = [(cx - 4, cy - 12), (cx + 4, cy - 12), (cx + 4, cy), (cx + 9, cy), (cx, cy + 9), (cx - 9, cy), (cx - 4, cy)]
    c.shape(polygon(arrow), (cx - 10, cy - 13, cx + 10, cy + 10), solid(INK))
    c.shape(lambda x, y: cx - 11 <= x < cx + 11 and cy + 11 <= y < cy + 14, (cx - 12, cy + 10, cx + 12, cy + 15), solid(INK))
    draw_text(c, 22, 14, title, INK, 2, SHADOW, bold=True)
    draw_text(c, 22, 40, subtitle, MUTED, 1)
    # A thin frame so the borderless window has an edge on any desktop.
    edge = hexcol("4a6390")
    c.shape(lambda x, y: x < 1 or y < 1 or x >= width - 1 or y >= height - 1, (0, 0, width, height), solid(edge))
    return c


def button(width, height, label, kind, look):
    top, bottom, edge = BUTTONS[kind]
    glow = None
    if look == "hover_a":
        top, bottom = lighter(top, 0.12), lighter(bottom, 0.12)
        glow = hexcol("ffffff", 0.55)
    elif look == "hover_b":
        top, bottom = lighter(top, 0.22), lighter(bottom, 0.22)
        glow = hexcol("ffffff", 0.95)
    elif look == "pressed":
        top, bottom = darker(bottom, 0.15), darker(top, 0.25)
    c = Canvas(width, height)
    # The outer ring is the edge (or the hover glow), the face lies 1 pixel inside it.
    c.shape(rounded(0, 0, width, height, 7), (0, 0, width, height), solid(glow or edge))
    c.shape(rounded(1.5, 1.5, width - 1.5, height - 1.5, 5.5), (0, 0, width, height), vertical(top, bottom, 1, height - 1))
    if look != "pressed":
        # A soft highlight over the upper half.
        c.shape(rounded(3, 2.5, width - 3, height / 2, 4), (0, 0, width, height / 2 + 1), solid(hexcol("ffffff", 0.10)))
    shift = 1 if look == "pressed" else 0
    tw = text_width(label, 1) + 1
    draw_text(c, (width - tw) // 2 + shift, (height - 7) // 2 + shift, label, INK, 1, hexcol("000000", 0.45), bold=True)
    return c


def four_looks(width, height, label, kind):
    return [button(width, height, label, kind, look) for look in ("normal", "hover_a", "hover_b", "pressed")]


def choose_set():
    bg = background(420, 300, "Software Update", "A new version is ready to install.")
    draw_text(bg, 24, 80, "Choose a download site:", hexcol("e0e8f5"), 1)
    # The panel behind the four link rows (LinkTextPXY 40 106 24: rows at y 106..178).
    bg.shape(rounded(24, 98, 396, 204, 6), (24, 98, 396, 204), solid(PANEL_EDGE))
    bg.shape(rounded(25, 99, 395, 203, 5), (24, 98, 396, 204), vertical(PANEL, darker(PANEL, 0.2), 99, 203))
    for i in range(1, 4):
        y = 98 + i * 24 + 2
        bg.shape(lambda x, yy, y=y: 32 <= x < 388 and y <= yy < y + 1, (32, y, 388, y + 1), solid(hexcol("ffffff", 0.07)))
    draw_text(bg, 24, 216, "The program starts as usual if you cancel.", MUTED, 1)
    return [bg] + four_looks(110, 32, "Download", "download") + four_looks(100, 32, "Cancel", "cancel")


def progress_set():
    bg = background(400, 180, "Downloading", "Please keep this window open.")
    # The recessed track of the bar (the bar is drawn at 30, 76).
    bg.shape(rounded(26, 72, 374, 100, 6), (26, 72, 374, 100), solid(PANEL_EDGE))
    bg.shape(rounded(27, 73, 373, 99, 5), (26, 72, 374, 100), vertical(hexcol("0a101b"), hexcol("16213a"), 73, 99))
    # The "%" after the units digit (ProgressPercent: units digit at 192, 108).
    draw_text(bg, 210, 108, "%", INK, 3, SHADOW)
    bar = Canvas(340, 20)
    bar.shape(rounded(0, 0, 340, 20, 4), (0, 0, 340, 20), vertical(hexcol("52dc8f"), hexcol("1f8246"), 0, 20))
    bar.shape(rounded(2, 1.5, 338, 8, 3), (0, 0, 340, 9), solid(hexcol("ffffff", 0.22)))
    digits = []
    for d in "0123456789":
        c = Canvas(16, 22)
        draw_text(c, 0, 0, d, INK, 3, SHADOW)
        digits.append(c)
    return [bg] + four_looks(100, 30, "Cancel", "cancel") + [bar] + digits


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_skin.py OUT_DIR\n")
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, pictures in (("choose", choose_set()), ("progress", progress_set())):
        for i, pic in enumerate(pictures):
            pic.save(os.path.join(out, "%s_%02d.png" % (name, i)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
