#!/usr/bin/env python3
"""Writes the page's icons from the screen's own glyphs: "tc" in light cyan on black, the way
the screen shows it, on a grid of 32 by 32 pixels.

    python3 make_icons.py      (in this folder; reads ../font/cp437-8x16.hex)

icon.svg is the page's inline icon and the installed app's scalable one; icon-192.png and
icon-512.png are the app's icons for systems that want pixels."""
import struct
import zlib

GRID = 32
INK = (0x55, 0xFF, 0xFF)
PAPER = (0, 0, 0)
TEXT = "tc"
LEFT, TOP = 7, 9  # the two 9x16 cells, their ink centred


def glyphs():
    rows = {}
    for line in open("../font/cp437-8x16.hex"):
        code, _, bits = line.strip().partition(" ")
        if len(bits) == 32:
            rows[int(code, 16)] = [int(bits[i:i + 2], 16) for i in range(0, 32, 2)]
    return rows


def pixels():
    font = glyphs()
    on = set()
    for n, character in enumerate(TEXT):
        for y, bits in enumerate(font[ord(character)]):
            for x in range(8):
                if bits >> (7 - x) & 1:
                    on.add((LEFT + n * 9 + x, TOP + y))
    return on


def svg(on):
    runs = []
    for y in range(GRID):
        x = 0
        while x < GRID:
            if (x, y) in on:
                start = x
                while (x, y) in on:
                    x += 1
                runs.append(f"M{start} {y}h{x - start}v1h{start - x}z")
            x += 1
    colour = "#%02x%02x%02x" % INK
    return (f"<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 {GRID} {GRID}' "
            f"shape-rendering='crispEdges'><rect width='{GRID}' height='{GRID}' fill='#000'/>"
            f"<path fill='{colour}' d='{''.join(runs)}'/></svg>\n")


def png(on, scale):
    size = GRID * scale
    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for x in range(size):
            raw.extend(INK if (x // scale, y // scale) in on else PAPER)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    on = pixels()
    open("icon.svg", "w").write(svg(on))
    for size in (192, 512):
        open(f"icon-{size}.png", "wb").write(png(on, size // GRID))
