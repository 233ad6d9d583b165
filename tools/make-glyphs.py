#!/usr/bin/env python3
"""Draws the three 32x32 24-bit button glyphs and writes them into the stored layout
(Marvik/Unit1.dfm) as Glyph.Data: a 4-byte length followed by a BMP file."""
import re
import struct
import sys
from pathlib import Path

W = H = 32
FACE = (240, 240, 240)  # the button face shows through where nothing is drawn


def canvas():
    return [[FACE for _ in range(W)] for _ in range(H)]


def rect(img, x0, y0, x1, y1, colour):
    for y in range(max(0, y0), min(H, y1)):
        for x in range(max(0, x0), min(W, x1)):
            img[y][x] = colour


def line(img, x0, y0, x1, y1, colour, width=2):
    steps = max(abs(x1 - x0), abs(y1 - y0)) * 2 + 1
    for i in range(steps + 1):
        x = x0 + (x1 - x0) * i / steps
        y = y0 + (y1 - y0) * i / steps
        rect(img, int(x) - width // 2, int(y) - width // 2, int(x) - width // 2 + width,
             int(y) - width // 2 + width, colour)


def connect():
    img = canvas()
    blue, dark = (40, 110, 200), (30, 60, 120)
    # A database drum and a plug reaching into it.
    rect(img, 4, 8, 18, 26, blue)
    rect(img, 4, 6, 18, 9, dark)
    rect(img, 4, 25, 18, 27, dark)
    line(img, 30, 16, 20, 16, dark, 3)
    rect(img, 18, 12, 22, 21, dark)
    return img


def export():
    img = canvas()
    green, paper, grid = (30, 140, 60), (255, 255, 255), (160, 160, 160)
    rect(img, 4, 3, 22, 29, paper)
    for y in range(7, 29, 5):
        rect(img, 4, y, 22, y + 1, grid)
    for x in (10, 16):
        rect(img, x, 3, x + 1, 29, grid)
    line(img, 16, 18, 29, 18, green, 3)
    line(img, 29, 18, 24, 13, green, 3)
    line(img, 29, 18, 24, 23, green, 3)
    return img


def close():
    img = canvas()
    red = (200, 40, 40)
    line(img, 7, 7, 25, 25, red, 4)
    line(img, 25, 7, 7, 25, red, 4)
    return img


def bmp(img):
    rows = []
    for y in range(H - 1, -1, -1):  # bottom-up
        rows.append(b"".join(bytes((b, g, r)) for (r, g, b) in img[y]))
    pixels = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    data = header + info + pixels
    return struct.pack("<I", len(data)) + data


def hex_lines(data, indent):
    text = data.hex().upper()
    return "\n".join(indent + text[i:i + 64] for i in range(0, len(text), 64))


def main():
    dfm = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent / "Marvik/Unit1.dfm")
    source = dfm.read_text(encoding="utf-8")
    glyphs = {"SpeedButton1": connect(), "SpeedButton2": export(), "SpeedButton3": close()}
    for name, img in glyphs.items():
        pattern = re.compile(r"(object %s: TSpeedButton\n(?:.*\n)*?)(\s*)Glyph\.(?:Resource = '[^']*'|Data = \{[^}]*\})\n" % name)
        m = pattern.search(source)
        if not m:
            sys.exit("no glyph line for " + name)
        indent = m.group(2).lstrip("\n")
        block = "%sGlyph.Data = {\n%s}\n" % (indent, hex_lines(bmp(img), indent + "  "))
        source = source[:m.start()] + m.group(1) + block + source[m.end():]
    dfm.write_text(source, encoding="utf-8")


main()
