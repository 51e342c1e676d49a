#!/usr/bin/env python3
"""Writes a sample PNG of the project's own making: a 320x200 RGBA picture
(colour gradients, a translucent disc, a grey frame), as a plain PNG with the
standard library's zlib. Usage: sample_png.py OUTPUT.png"""
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    w, h = 320, 200
    rows = []
    for y in range(h):
        row = bytearray([0])  # filter: none
        for x in range(w):
            r, g, b, a = x * 255 // (w - 1), y * 255 // (h - 1), 160, 255
            dx, dy = x - 200, y - 100
            if dx * dx + dy * dy < 60 * 60:
                r, g, b, a = 250, 250, 40, 140
            if x < 6 or y < 6 or x >= w - 6 or y >= h - 6:
                r = g = b = 96
            row += bytes((r, g, b, a))
        rows.append(bytes(row))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"tEXt", b"Author\x00scripts/gen/sample_png.py")
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
