#!/usr/bin/env python3
"""Generates the compiled-in fonts of the graphics engine (ZRGE_GetBuiltinFontData).

Indices 0-13 are the standard fonts as bare CFF programs: the "CFF " table
cut from the OpenType files of Debian's fonts-urw-base35, with the font name,
FullName and FamilyName renamed to carry our own name ("OndrelSansOTF-Bold",
"Ondrel Sans"), so that printer drivers recognise them by name. Indices 14
(serif, "OndrelSerifMM") and 15 (sans, "OndrelSansMM") are multiple-master
Type 1 fonts in PFB form, made by mm_fonts.py from the same package.

usage: builtin_fonts.py OUT.cpp [--write-pfb INDEX FILE]
                                [--write-masters DIR]
--write-masters writes each master of fonts 14 and 15 as a plain Type 1 font
(DIR/OndrelSerifMM-0.pfb ... DIR/OndrelSansMM-3.pfb), for the tests.
Needs Debian's python3-fonttools (run it with /usr/bin/python3).
"""
import os
import struct
import sys

OTF_DIR = "/usr/share/fonts/opentype/urw-base35"

# (source file, our font name, our family name), in the engine's index order.
STANDARD = []
for src, ours, family in (("NimbusMonoPS", "OndrelMonoOTF", "Ondrel Mono"),
                          ("NimbusSans", "OndrelSansOTF", "Ondrel Sans"),
                          ("NimbusRoman", "OndrelSerifOTF", "Ondrel Serif")):
    for style, suffix in (("Regular", ""), ("Bold", "-Bold"),
                          ("BoldItalic", "-BoldItalic"), ("Italic", "-Italic")):
        STANDARD.append(("%s-%s.otf" % (src, style), ours + suffix, family))
STANDARD.append(("StandardSymbolsPS.otf", "OndrelSymbolOTF", "Ondrel Symbol"))
STANDARD.append(("D050000L.otf", "OndrelDingbatsOTF", "Ondrel Dingbats"))

N_STD_STRINGS = 391
OFFSET_OPS = {15: "charset", 16: "Encoding", 17: "CharStrings", 18: "Private",
              (12, 36): "FDArray", (12, 37): "FDSelect"}


def fail(msg):
    sys.stderr.write("builtin_fonts.py: %s\n" % msg)
    sys.exit(1)


def sfnt_table(data, tag):
    if data[:4] != b"OTTO":
        fail("not a CFF OpenType font")
    count = struct.unpack(">H", data[4:6])[0]
    for i in range(count):
        rec = data[12 + 16 * i: 28 + 16 * i]
        if rec[:4] == tag:
            off, length = struct.unpack(">II", rec[8:16])
            return data[off:off + length]
    fail("no %r table" % tag)


def read_index(data, pos):
    count = struct.unpack(">H", data[pos:pos + 2])[0]
    if count == 0:
        return [], pos + 2
    off_size = data[pos + 2]
    offs = []
    p = pos + 3
    for _ in range(count + 1):
        offs.append(int.from_bytes(data[p:p + off_size], "big"))
        p += off_size
    base = p - 1
    items = [data[base + offs[i]: base + offs[i + 1]] for i in range(count)]
    return items, base + offs[-1]


def write_index(items):
    if not items:
        return b"\0\0"
    total = sum(len(i) for i in items) + 1
    off_size = 1 if total < 0x100 else 2 if total < 0x10000 else 3 if total < 0x1000000 else 4
    out = struct.pack(">HB", len(items), off_size)
    off = 1
    out += off.to_bytes(off_size, "big")
    for item in items:
        off += len(item)
        out += off.to_bytes(off_size, "big")
    return out + b"".join(items)


def parse_dict(data):
    """[(op, [(raw operand bytes, int value or None)])] in order."""
    entries, operands, p = [], [], 0
    while p < len(data):
        b0 = data[p]
        if b0 <= 21:
            if b0 == 12:
                op, p = (12, data[p + 1]), p + 2
            else:
                op, p = b0, p + 1
            entries.append((op, operands))
            operands = []
        elif b0 == 28:
            operands.append((data[p:p + 3], struct.unpack(">h", data[p + 1:p + 3])[0]))
            p += 3
        elif b0 == 29:
            operands.append((data[p:p + 5], struct.unpack(">i", data[p + 1:p + 5])[0]))
            p += 5
        elif b0 == 30:
            q = p + 1
            while True:
                v = data[q]
                q += 1
                if (v & 0x0F) == 0x0F or (v >> 4) == 0x0F:
                    break
            operands.append((data[p:q], None))
            p = q
        elif 32 <= b0 <= 246:
            operands.append((data[p:p + 1], b0 - 139))
            p += 1
        elif 247 <= b0 <= 250:
            operands.append((data[p:p + 2], (b0 - 247) * 256 + data[p + 1] + 108))
            p += 2
        elif 251 <= b0 <= 254:
            operands.append((data[p:p + 2], -(b0 - 251) * 256 - data[p + 1] - 108))
            p += 2
        else:
            fail("bad DICT byte %d" % b0)
    return entries


def int5(v):
    return b"\x1d" + struct.pack(">i", v)


def write_dict(entries):
    out = b""
    for op, operands in entries:
        out += b"".join(raw for raw, _ in operands)
        out += bytes(op) if isinstance(op, tuple) else bytes([op])
    return out


def rename_cff(cff, font_name, family):
    if cff[0] != 1 or cff[1] != 0:
        fail("CFF version %d.%d, expected 1.0" % (cff[0], cff[1]))
    hdr_size = cff[2]
    names, p = read_index(cff, hdr_size)
    tops, p = read_index(cff, p)
    strings, p = read_index(cff, p)
    gsubr_start = p
    _, rest_start = read_index(cff, p)
    if len(names) != 1 or len(tops) != 1:
        fail("expected one font in the CFF table")
    strings = list(strings)
    sid_full = N_STD_STRINGS + len(strings)
    strings.append(font_name.encode())
    sid_family = N_STD_STRINGS + len(strings)
    strings.append(family.encode())
    entries = parse_dict(tops[0])
    ops = [op for op, _ in entries]
    for op, sid in ((2, sid_full), (3, sid_family)):
        if op in ops:
            entries[ops.index(op)] = (op, [(int5(sid), sid)])
        else:
            entries.insert(0, (op, [(int5(sid), sid)]))
    # Offsets are re-encoded in five bytes, so the DICT's size does not depend
    # on their values: encode once with zeros to learn the layout.
    for i, (op, operands) in enumerate(entries):
        if op in OFFSET_OPS and not (op == 16 and operands[-1][1] in (0, 1)):
            val = operands[-1][1]
            if val is None or val < rest_start:
                fail("offset operand of %s before the data section" % OFFSET_OPS[op])
            operands = operands[:-1] + [(int5(val), val)]
            if op == 18:  # Private: size, offset
                operands = [(int5(operands[0][1]), operands[0][1])] + operands[1:]
            entries[i] = (op, operands)
    head = cff[:hdr_size] + write_index([font_name.encode()])
    top_len = len(write_index([write_dict(entries)]))
    tail = write_index(strings) + cff[gsubr_start:rest_start]
    delta = len(head) + top_len + len(tail) - rest_start
    for i, (op, operands) in enumerate(entries):
        if op in OFFSET_OPS and not (op == 16 and operands[-1][1] in (0, 1)):
            val = operands[-1][1] + delta
            entries[i] = (op, operands[:-1] + [(int5(val), val)])
    top = write_index([write_dict(entries)])
    assert len(top) == top_len
    return head + top + tail + cff[rest_start:]


def emit(out_path, blobs):
    lines = ["// Generated by scripts/gen/builtin_fonts.py from fonts-urw-base35: do not edit.",
             "#include <cstddef>", "#include <cstdint>", "", "namespace {"]
    for i, blob in enumerate(blobs):
        lines.append("const uint8_t kBuiltinFont%d[%d] = {" % (i, len(blob)))
        for j in range(0, len(blob), 24):
            lines.append(",".join(str(b) for b in blob[j:j + 24]) + ",")
        lines.append("};")
    lines.append("}  // namespace")
    lines.append("")
    lines.append("extern const uint8_t* const kZRGE_BuiltinFontData[%d] = {" % len(blobs))
    lines.append(", ".join("kBuiltinFont%d" % i for i in range(len(blobs))) + "};")
    lines.append("extern const uint32_t kZRGE_BuiltinFontSize[%d] = {" % len(blobs))
    lines.append(", ".join("%d" % len(b) for b in blobs) + "};")
    tmp = out_path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, out_path)


def main(argv):
    if len(argv) < 2:
        fail("usage: builtin_fonts.py OUT.cpp [--write-pfb INDEX FILE] [--write-masters DIR]")
    out = argv[1]
    blobs = []
    for src, name, family in STANDARD:
        path = os.path.join(OTF_DIR, src)
        if not os.path.exists(path):
            fail("%s is missing: install the Debian package fonts-urw-base35" % path)
        with open(path, "rb") as f:
            blobs.append(rename_cff(sfnt_table(f.read(), b"CFF "), name, family))
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    try:
        import mm_fonts
    except ImportError as e:
        fail("%s: install the Debian package python3-fonttools and run with /usr/bin/python3"
             % e)
    mm = [mm_fonts.build(design, OTF_DIR) for design in mm_fonts.FONTS]
    blobs.extend(font.pfb for font in mm)
    emit(out, blobs)
    args = argv[2:]
    while args:
        if args[0] == "--write-pfb" and len(args) >= 3:
            with open(args[2], "wb") as f:
                f.write(blobs[int(args[1])])
            args = args[3:]
        elif args[0] == "--write-masters" and len(args) >= 2:
            os.makedirs(args[1], exist_ok=True)
            for font in mm:
                for i, master in enumerate(font.masters):
                    with open(os.path.join(args[1], "%s-%d.pfb" % (font.name, i)), "wb") as f:
                        f.write(master)
            args = args[2:]
        else:
            fail("unknown argument %r" % args[0])


if __name__ == "__main__":
    main(sys.argv)
