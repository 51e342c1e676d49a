#!/bin/bash
# Makes the seed inputs of ps_driver_fuzz: the calls of the PostScript
# rendering test's scene (filled and stroked paths, a curve, clips by fill and
# by stroke, images of each filter, a line of text) at level 2, level 3 and in
# CMYK.
# Output: tests/fuzz/corpus/ps_driver_fuzz.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/corpus/ps_driver_fuzz"
mkdir -p "$out"
python3 - "$out" <<'PY'
import math, struct, sys
out = sys.argv[1]

def u32(v): return struct.pack(">I", v & 0xFFFFFFFF)
def signed(v, limit): return u32(v + limit)
def coord(v): return b"\0" + signed(int(round(v * 64)), 80000)
MOVE, LINE, BEZ, CLOSE = 6, 2, 4, 1

def path(points):
    b = bytes([len(points)])
    for x, y, f in points: b += coord(x) + coord(y) + bytes([f])
    return b
def poly(pts, close):
    return path([(x, y, MOVE if i == 0 else LINE | (CLOSE if close and i == len(pts) - 1 else 0))
                 for i, (x, y) in enumerate(pts)])
def rect(l, t, r, b): return poly([(l, t), (r, t), (r, b), (l, b)], True)
def stroke(width, cap=0, join=0, miter=10, dashes=()):
    b = bytes([int(width * 2), cap, join, miter, len(dashes)]) + bytes(dashes)
    return b + (b"\0" if dashes else b"")
NOSTROKE = stroke(0)
def no_matrix(): return b"\0"
def matrix(*m): return b"\1" + b"".join(coord(v) for v in m)

def draw(p, st, fill, strokec, mode, stroked, m=None):
    return bytes([1 if stroked else 0]) + p + st + (matrix(*m) if m else no_matrix()) + \
        u32(fill) + u32(strokec) + bytes([mode])
def clip_fill(p, mode): return b"\2" + p + no_matrix() + b"\0" + bytes([mode - 1])
def clip_stroke(p, st): return b"\2" + p + no_matrix() + b"\1" + st
SAVE, RESTORE = b"\3", b"\4\0"
FORMATS = [0x001, 0x008, 0x018, 0x020, 0x101, 0x108, 0x208, 0x218, 0x220, 0x401, 0x408, 0x608, 0x420, 0x620]
def image(kind, w, h, fmt, pixels, argb, flags, left, top, extra=b"", palette=None):
    b = bytes([kind, w - 1, h - 1, FORMATS.index(fmt)]) + bytes(pixels[:512])
    if (fmt & 0xFF) <= 8 and not fmt & 0x100: b += bytes([1 if palette else 0])
    return b + u32(argb) + u32(flags) + signed(left, 2000) + signed(top, 2000) + extra

def scene(cmyk):
    ops = [draw(rect(20, 20, 120, 80), NOSTROKE, 0xFFCC2020, 0, 2, False)]
    star = [(int(190 + 40 * math.cos(-math.pi / 2 + i * 4 * math.pi / 5)),
             int(60 + 40 * math.sin(-math.pi / 2 + i * 4 * math.pi / 5))) for i in range(5)]
    ops.append(draw(poly(star, True), NOSTROKE, 0xFF2040C0, 0, 1, False))
    ops.append(draw(poly(star, True), NOSTROKE, 0xFF208020, 0, 2, False, (1, 0, 0, 1, 90, 0)))
    ops.append(draw(poly([(340, 30), (380, 80), (420, 30), (460, 80)], False), stroke(8, 1, 1),
                    0, 0xFF000000, 0, True))
    ops.append(draw(poly([(490, 30), (570, 30), (570, 90)], False), stroke(6, 2, 0),
                    0, 0xFF802080, 0, True))
    ops.append(draw(poly([(20, 110), (280, 110)], False), stroke(4, dashes=(12, 6)),
                    0, 0xFF0060A0, 0, True))
    curve = path([(300, 160, MOVE), (340, 110, BEZ), (420, 210, BEZ), (460, 150, BEZ | CLOSE)])
    ops.append(draw(curve, stroke(3, 0, 1), 0xFFF0C000, 0xFF400000, 2, True))
    ops += [SAVE, clip_fill(rect(480, 110, 560, 170), 2),
            draw(rect(460, 100, 590, 200), NOSTROKE, 0xFF00A0A0, 0, 2, False), RESTORE]
    ops += [SAVE, clip_stroke(poly([(30, 150), (250, 150)], False), stroke(20)),
            draw(rect(60, 120, 200, 190), NOSTROKE, 0xFF6040C0, 0, 2, False), RESTORE]
    # One-bit rows of 40 pixels: 5 bytes and 3 of padding (the pitch is 8).
    def bits(on):
        return bytes(sum((1 << (7 - x % 8)) for x in range(b * 8, b * 8 + 8) if x < 40 and on(x, y))
                     for y in range(30) for b in range(8))
    checks = bits(lambda x, y: ((x // 5) + (y // 5)) % 2)
    disc = bits(lambda x, y: (x - 20) ** 2 + (y - 15) ** 2 < 180)
    ops.append(image(5, 40, 30, 0x001, checks, 0, 0, 20, 200))
    ops.append(image(6, 40, 30, 0x001, checks, 0, 0, 70, 200, signed(80, 4000) + signed(60, 4000)))
    ops.append(image(6, 40, 30, 0x101, disc, 0xFFC00000, 0, 160, 200, signed(80, 4000) + signed(60, 4000)))
    wide = bytes(v for x in range(170) for v in ((x // 40) * 25,) * 3)
    ops.append(image(5, 40, 12, 0x018, wide, 0, 0, 20, 270))
    small = bytes(v for y in range(10) for x in range(10) for v in (x * 25, y * 25, 200)) + b"\0\0"
    ops.append(image(6, 10, 10, 0x018, small, 0, 0, 280, 200, signed(30, 4000) + signed(30, 4000)))
    photo = bytes(v & 255 for x in range(170) for v in (x * 4, x * 5, 128 + int(60 * math.sin(x / 10))))
    ops.append(image(6, 40, 40, 0x018, photo, 0, 0x200, 300, 300, signed(64, 4000) + signed(48, 4000)))
    grey = bytes((40 + x * 2) & 255 for x in range(512))
    ops.append(image(6, 40, 40, 0x008, grey, 0, 0, 380, 300, signed(64, 4000) + signed(48, 4000), palette=True))
    ops.append(image(7, 20, 20, 0x018, small, 0, 0, 0, 0, b"".join(coord(v) for v in (60, 10, -10, -60, 480, 380))))
    text = bytes([8, 9])
    x = 0.0
    for ch in "Glyph Qy&":
        text += bytes([0, ord(ch) - 29]) + coord(x) + signed(600, 3000)
        x += 24
    text += matrix(1, 0, 0, -1, 20, 380) + signed(320, 2000) + u32(0xFF102080)
    ops.append(text)
    # CMYK colours: the top bit of each drawing kind sets the CMYK alpha flag.
    if cmyk:
        ops = [bytes([op[0] | 0x80]) + op[1:] if op[0] not in (3, 4) else op for op in ops]
    return b"".join(ops)

for name, header, cmyk in (("scene_level2", 0, False), ("scene_level3", 1, False),
                           ("scene_cmyk", 2 | 4 | 8 | 16, True)):
    open(f"{out}/{name}", "wb").write(bytes([header]) + scene(cmyk))
PY
