#!/usr/bin/env python3
"""Writes the committed seed inputs of the fax and flate/LZW fuzz targets
(tests/fuzz/corpus/fax_decoder_fuzz and flate_lzw_fuzz): a small synthetic
page coded by libtiff's CCITT, LZW, deflate and PackBits coders (tiffcp, from
libtiff-tools) and by Python's zlib with PNG filters, each behind the
parameter bytes its target reads. Usage: codec_fuzz_seeds.py"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
corpus = os.path.join(root, "tests", "fuzz", "corpus")
if not shutil.which("tiffcp"):
    sys.exit("needs tiffcp (libtiff-tools)")


def write_tiff(path, width, height, bits, samples, data, photometric):
    """An uncompressed single-strip TIFF (little-endian)."""
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, bits), (259, 3, 1, 1),
               (262, 3, 1, photometric), (273, 4, 1, 0), (277, 3, 1, samples),
               (278, 3, 1, height), (279, 4, 1, len(data)), (284, 3, 1, 1)]
    ifd_size = 2 + 12 * len(entries) + 4
    data_at = 8 + ifd_size
    out = bytearray(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries)))
    for tag, typ, count, value in entries:
        if tag == 273:
            value = data_at
        packed = struct.pack("<H", value) + b"\0\0" if typ == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, typ, count) + packed
    out += struct.pack("<I", 0) + data
    open(path, "wb").write(out)


def first_strip(path):
    """The raw bytes of the first strip of a TIFF of either byte order."""
    raw = open(path, "rb").read()
    e = "<" if raw[:2] == b"II" else ">"
    ifd = struct.unpack(e + "I", raw[4:8])[0]
    count = struct.unpack(e + "H", raw[ifd:ifd + 2])[0]
    fields = {}
    for i in range(count):
        at = ifd + 2 + 12 * i
        tag, typ, n = struct.unpack(e + "HHI", raw[at:at + 8])
        value = struct.unpack(e + ("H" if typ == 3 else "I"), raw[at + 8:at + (10 if typ == 3 else 12)])[0]
        fields[tag] = value
    return raw[fields[273]:fields[273] + fields[279]]


def page(width, height):
    """1 = black rows of a synthetic page: text-like bars and a frame."""
    rows = []
    for y in range(height):
        bits = [0] * width
        for x in range(width):
            if x < 2 or y < 2 or x >= width - 2 or y >= height - 2:
                bits[x] = 1
            elif 6 <= y % 16 <= 11 and (x // 5) % 7 != 3 and ((x * 7 + y * 3) % 23) > 4:
                bits[x] = 1
        row = bytearray((width + 7) // 8)
        for x, b in enumerate(bits):
            if b:
                row[x >> 3] |= 0x80 >> (x & 7)
        rows.append(bytes(row))
    return b"".join(rows)


def save(target, name, data):
    d = os.path.join(corpus, target)
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, name), "wb").write(data)


with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "page.tif")
    w, h = 120, 40
    write_tiff(src, w, h, 1, 1, page(w, h), 0)
    # Fax: byte 0 = K choice (0 Group 4, 1 Group 3 1-D, 2 mixed) | EOL << 2 |
    # ByteAlign << 3 | BlackIs1 << 4; then width - 1 and rows - 1, big-endian.
    for name, scheme, k, eol, align in [("g4", "g4", 0, 0, 0), ("g3_1d", "g3:1d", 1, 1, 0),
                                        ("g3_1d_fill", "g3:1d:fill", 1, 1, 1),
                                        ("g3_2d", "g3:2d", 2, 1, 0)]:
        out = os.path.join(tmp, name + ".tif")
        subprocess.run(["tiffcp", "-c", scheme, src, out], check=True)
        head = bytes([k | eol << 2 | align << 3 | 1 << 4]) + struct.pack(">HH", w - 1, h - 1)
        save("fax_decoder_fuzz", name, head + first_strip(out))
    # Flate/LZW: byte 0 = LZW | early change << 1; byte 1 = predictor index
    # (1, 2, 10..15); byte 2 = colours - 1; byte 3 = bits index (1, 2, 4, 8,
    # 16); then columns - 1, big-endian.
    gw, gh = 24, 12
    grey = bytes((x * 9 + y * 17) & 0xFF for y in range(gh) for x in range(gw))
    write_tiff(os.path.join(tmp, "grey.tif"), gw, gh, 8, 1, grey, 1)
    for name, scheme, lzw, predictor in [("lzw_pred2", "lzw:2", 1, 1), ("zip_pred2", "zip:2", 0, 1),
                                         ("lzw", "lzw", 1, 0), ("packbits", "packbits", 0, 0)]:
        out = os.path.join(tmp, name + ".tif")
        subprocess.run(["tiffcp", "-c", scheme, os.path.join(tmp, "grey.tif"), out], check=True)
        head = bytes([lzw | lzw << 1, predictor, 0, 3]) + struct.pack(">H", gw - 1)
        save("flate_lzw_fuzz", name, head + first_strip(out))
    for f in range(5):
        rows = b"".join(bytes([f]) + grey[y * gw:(y + 1) * gw] for y in range(gh))
        head = bytes([0, 7, 0, 3]) + struct.pack(">H", gw - 1)
        save("flate_lzw_fuzz", "png_filter%d" % f, head + zlib.compress(rows))
