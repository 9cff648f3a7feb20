#!/usr/bin/env python3
"""Writes cp437-8x16.hex, the screen's 256 glyphs of code page 437, from the 8x16 bold
Terminus Font console fonts of Debian's console-setup-linux package:

    python3 make_glyphs.py > cp437-8x16.hex

A glyph comes from the first font that has its character, or failing that a near form of it
(the pointers U+25BA and U+25C4 as U+25B6 and U+25C0)."""
import gzip
import struct
import sys

FONTS = ["/usr/share/consolefonts/FullGreek-TerminusBold16.psf.gz",
         "/usr/share/consolefonts/Uni2-TerminusBold16.psf.gz"]
NEAR = {0x25BA: 0x25B6, 0x25C4: 0x25C0}
# Codes 1-31 and 127 as the screen shows them; 0 and 255 are blank.
LOW = "\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c" \
      "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"


def unicode_of(code):
    if 1 <= code <= 31:
        return ord(LOW[code - 1])
    if code == 127:
        return 0x2302
    return ord(bytes([code]).decode("cp437"))


def read_psf1(path):
    data = gzip.open(path).read()
    assert data[:2] == b"\x36\x04", path + " is no PSF1 font"
    mode, height = data[2], data[3]
    assert height == 16, path + " is not 16 rows high"
    count = 512 if mode & 1 else 256
    glyphs = [data[4 + i * 16:4 + (i + 1) * 16] for i in range(count)]
    table, found, glyph, at = data[4 + count * 16:], {}, 0, 0
    while at + 1 < len(table) and glyph < count:
        (point,) = struct.unpack("<H", table[at:at + 2])
        at += 2
        if point == 0xFFFF:
            glyph += 1
        elif point != 0xFFFE:
            found.setdefault(point, glyphs[glyph])
    return found


def main():
    fonts = [read_psf1(path) for path in FONTS]
    out = sys.stdout
    out.write("# The screen's glyphs: code page 437 in 8x16 cells, one line a code: the code,\n")
    out.write("# then its 16 rows top to bottom, the leftmost pixel in the high bit.\n")
    out.write("# Drawn from Terminus Font, (c) 2010 Dimitar Toshkov Zhekov, under the SIL Open Font\n")
    out.write("# License 1.1 (OFL.txt beside this file); written by make_glyphs.py.\n")
    for code in range(256):
        bitmap = bytes(16)
        if code not in (0, 32, 255):
            point = unicode_of(code)
            for candidate in (point, NEAR.get(point)):
                hit = next((f[candidate] for f in fonts if candidate in f), None)
                if hit:
                    bitmap = hit
                    break
            else:
                sys.exit("no glyph for code %d (U+%04X)" % (code, point))
        out.write("%02X %s\n" % (code, bitmap.hex().upper()))


main()
