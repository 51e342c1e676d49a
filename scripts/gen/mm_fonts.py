"""The two multiple-master Type 1 fallback fonts of the graphics engine.

Each is made from one OpenType design of Debian's fonts-urw-base35 (Nimbus
Roman for "OndrelSerifMM", Nimbus Sans for "OndrelSansMM"). The fonts have
two axes, Weight and Width, and four masters, one at each corner of the
design space:

  master 0: lightest, narrowest    master 1: heaviest, narrowest
  master 2: lightest, widest       master 3: heaviest, widest

Every master is the source design moved point for point, so that the
masters' outlines correspond one to one and interpolate: the weight masters
offset each outline point along the miter of its two neighbouring edges
(outward for the heavy master, inward for the light one; horizontal strokes
take a smaller share of the offset than vertical stems), with the glyph
moved and its advance widened so that the side bearings stay; the width
masters scale the result horizontally.

Weight axis: design coordinates in the usual weight classes; the serif's are
four fifths of the classes, as the font mapper asks for the serif face. The
offset grows linearly along the axis (a BlendDesignMap of its two ends
only: FreeType 2.12 misplaces design coordinates beyond the first segment of
a longer map) and is 0, the source design, at the regular weight: 400 for the sans, 320 for
the serif. That point lies at a power-of-two fraction of the axis so that
the regular weight reads back exactly from the default WeightVector.
Width axis: the horizontal scale of the design in ten-thousandths (5000 is
half as wide as the source, 15000 half as wide again), fine enough that an
advance set through the axis lands within a design unit of its target.

Charstrings blend through the standard OtherSubrs 14 to 17 (one to four
values from the four masters' values); a curve's six values are blended in
two groups of three, which keeps the BuildChar stack within 24 entries.
"""
import math

from fontTools.misc import eexec
from fontTools.misc.psCharStrings import T1CharString
from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont


class Design:
    def __init__(self, name, family, source, weight_axis, light, heavy, vertical):
        self.name = name
        self.family = family
        self.source = source
        self.weight_axis = weight_axis  # (minimum, regular, maximum)
        self.light = light  # inward offset of the light master, design units per side
        self.heavy = heavy  # outward offset of the heavy master
        self.vertical = vertical  # share of the offset taken vertically
        # Blend position of the regular weight: where the offset is 0.
        self.regular_blend = light / float(light + heavy)
        lo, reg, hi = weight_axis
        if (reg - lo) * (light + heavy) != light * (hi - lo):
            raise ValueError("%s: the offset is not 0 at the regular weight" % name)


FONTS = [
    # Serif: weight classes 320 to 960 (the light end is kept close to the
    # regular design, whose hairlines are thin); the offset at class 700 is
    # about the stem growth of the source family's bold. Sans: classes 200
    # to 1000.
    Design("OndrelSerifMM", "Ondrel Serif MM", "NimbusRoman-Regular.otf", (256, 320, 768),
         7, 49, 0.3),
    Design("OndrelSansMM", "Ondrel Sans MM", "NimbusSans-Regular.otf", (200, 400, 1000),
         18, 54, 0.75),
]
WIDTH_AXIS = (5000, 15000)
WIDTH_SCALES = (0.5, 1.5)

# Printable ASCII, Latin-1, Latin Extended-A and the rest of the Windows
# Latin code page and of the standard Latin character set.
EXTRA_CODES = {0x192, 0x2C6, 0x2C7, 0x2D8, 0x2D9, 0x2DA, 0x2DB, 0x2DC, 0x2DD, 0x2013, 0x2014,
               0x2018, 0x2019, 0x201A, 0x201C, 0x201D, 0x201E, 0x2020, 0x2021, 0x2022, 0x2026,
               0x2030, 0x2039, 0x203A, 0x2044, 0x20AC, 0x2122, 0x2212, 0xFB01, 0xFB02}


def wanted(code):
    return 0x20 <= code <= 0x7E or 0xA0 <= code <= 0x17F or code in EXTRA_CODES


class Built:
    def __init__(self, name, pfb, masters):
        self.name = name
        self.pfb = pfb
        self.masters = masters


class Contour:
    """A closed contour as a cycle of points (on-curve and control points) and
    its segments as indices into it; the last segment ends at point 0."""

    def __init__(self, start):
        self.points = [start]
        self.segments = []

    def add(self, kind, pts):
        first = len(self.points)
        self.points.extend(pts)
        self.segments.append((kind, list(range(first, first + len(pts)))))

    def close(self):
        if len(self.points) > 1 and self.points[-1] == self.points[0]:
            self.points.pop()
            kind, idx = self.segments[-1]
            idx[-1] = 0
        else:
            self.segments.append(("line", [0]))


def read_glyph(glyph_set, name):
    pen = RecordingPen()
    glyph_set[name].draw(pen)
    contours, cur = [], None
    for op, args in pen.value:
        if op == "moveTo":
            cur = Contour(tuple(args[0]))
        elif op == "lineTo":
            cur.add("line", [tuple(args[0])])
        elif op == "curveTo":
            if len(args) != 3:
                raise ValueError("%s: curve with %d points" % (name, len(args)))
            cur.add("curve", [tuple(p) for p in args])
        elif op in ("closePath", "endPath"):
            cur.close()
            if len(set(cur.points)) > 1:
                contours.append(cur)
            cur = None
        else:
            raise ValueError("%s: unexpected outline operator %s" % (name, op))
    return contours


def signed_area(contours):
    area = 0.0
    for c in contours:
        pts = c.points
        for i in range(len(pts)):
            x0, y0 = pts[i]
            x1, y1 = pts[(i + 1) % len(pts)]
            area += x0 * y1 - x1 * y0
    return area / 2


def unit(dx, dy):
    length = math.hypot(dx, dy)
    return (dx / length, dy / length)


def miter_offsets(contour, outward):
    """Per point, the vector that moves it one unit away from the ink (an
    inner corner and a control point of a curve are moved along the miter of
    the control polygon's edges beside them; sharp corners are capped)."""
    pts = contour.points
    n = len(pts)
    result = []
    for i in range(n):
        p = pts[i]
        prev = next_ = None
        for k in range(1, n):
            if pts[(i - k) % n] != p:
                prev = pts[(i - k) % n]
                break
        for k in range(1, n):
            if pts[(i + k) % n] != p:
                next_ = pts[(i + k) % n]
                break
        if prev is None or next_ is None:
            result.append((0.0, 0.0))
            continue
        ein = unit(p[0] - prev[0], p[1] - prev[1])
        eout = unit(next_[0] - p[0], next_[1] - p[1])
        # Right-hand normals: outward on a counter-clockwise outer contour.
        nin = (ein[1], -ein[0])
        nout = (eout[1], -eout[0])
        dot = nin[0] * nout[0] + nin[1] * nout[1]
        denom = max(1.0 + dot, 0.5)  # miter at most twice the offset
        mx = (nin[0] + nout[0]) / denom * outward
        my = (nin[1] + nout[1]) / denom * outward
        result.append((mx, my))
    return result


def round_half_up(v):
    return int(math.floor(v + 0.5))


class MasterGlyph:
    def __init__(self, contours, advance):
        self.contours = contours  # per contour: list of (x, y) integer points
        self.advance = advance


def make_masters(design, contours, advance):
    """The glyph in each of the four masters, point for point."""
    outward = 1.0 if signed_area(contours) >= 0 else -1.0
    miters = [miter_offsets(c, outward) for c in contours]
    masters = []
    for m in range(4):
        dx = design.heavy if m & 1 else -design.light
        dy = dx * design.vertical
        scale = WIDTH_SCALES[(m >> 1) & 1]
        out = []
        for c, mit in zip(contours, miters):
            out.append([(round_half_up((x + mx * dx + dx) * scale), round_half_up(y + my * dy))
                        for (x, y), (mx, my) in zip(c.points, mit)])
        masters.append(MasterGlyph(out, round_half_up((advance + 2 * dx) * scale)))
    return masters


def push(program, per_master):
    """Pushes values given per master; blended through OtherSubrs 14 to 17
    when the masters differ."""
    n = len(per_master[0])
    if n > 4:
        half = n // 2
        push(program, [v[:half] for v in per_master])
        push(program, [v[half:] for v in per_master])
        return
    if all(v == per_master[0] for v in per_master):
        program.extend(per_master[0])
        return
    program.extend(per_master[0])
    for j in range(n):
        for m in range(1, len(per_master)):
            program.append(per_master[m][j] - per_master[0][j])
    program.extend([n * len(per_master), 13 + n, "callothersubr"])
    program.extend(["pop"] * n)


def charstring(contours, masters):
    """The Type 1 charstring program of a glyph from its masters (one master:
    a plain font)."""
    program = []
    sbx = [min([x for c in g.contours for x, _ in c] or [0]) for g in masters]
    push(program, [[s, g.advance] for s, g in zip(sbx, masters)])
    program.append("hsbw")
    cur = [(s, 0) for s in sbx]

    def rel(points):
        return [[p[0] - q[0], p[1] - q[1]] for p, q in zip(points, cur)]

    def line_or_move(points, ops):
        deltas = rel(points)
        if all(d[1] == 0 for d in deltas):
            push(program, [[d[0]] for d in deltas])
            program.append(ops[1])
        elif all(d[0] == 0 for d in deltas):
            push(program, [[d[1]] for d in deltas])
            program.append(ops[2])
        else:
            push(program, deltas)
            program.append(ops[0])

    for ci, contour in enumerate(contours):
        pts = [g.contours[ci] for g in masters]
        line_or_move([p[0] for p in pts], ("rmoveto", "hmoveto", "vmoveto"))
        cur = [p[0] for p in pts]
        for kind, idx in contour.segments:
            if kind == "line":
                line_or_move([p[idx[0]] for p in pts], ("rlineto", "hlineto", "vlineto"))
                cur = [p[idx[0]] for p in pts]
            else:
                values = []
                for p, c in zip(pts, cur):
                    a, b, e = p[idx[0]], p[idx[1]], p[idx[2]]
                    values.append([a[0] - c[0], a[1] - c[1], b[0] - a[0], b[1] - a[1],
                                   e[0] - b[0], e[1] - b[1]])
                push(program, values)
                program.append("rrcurveto")
                cur = [p[idx[2]] for p in pts]
        program.append("closepath")
    program.append("endchar")
    cs = T1CharString(program=program)
    cs.compile()
    return cs.bytecode


def encrypt(data, key, prefix):
    cipher, _ = eexec.encrypt(prefix + data, key)
    return cipher


def eexec_prefix(private):
    """Four leading bytes whose cipher does not start with four hexadecimal
    digits (readers take such a section for the hexadecimal form)."""
    hexdigits = b"0123456789abcdefABCDEF"
    for k in range(256):
        prefix = bytes([k, 0x5A, 0xC3, 0x11])
        head = encrypt(private[:4], 55665, prefix)[:4]
        if not all(b in hexdigits for b in head):
            return prefix
    raise ValueError("no eexec prefix")


def ps_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def fmt(v):
    return ("%.6f" % v).rstrip("0").rstrip(".") if isinstance(v, float) else str(v)


def pfb_segment(kind, data):
    return bytes([0x80, kind]) + len(data).to_bytes(4, "little") + data


def assemble(design, font_name, glyphs, bboxes, blues, info, mm):
    """The PFB file: clear-text font dictionary, eexec section, trailer.
    mm is None for a plain font (one master)."""
    bbox = [min(b[0] for b in bboxes), min(b[1] for b in bboxes),
            max(b[2] for b in bboxes), max(b[3] for b in bboxes)]
    lines = ["%%!PS-AdobeFont-1.0: %s 001.000" % font_name,
             "%%Generated by scripts/gen/builtin_fonts.py from %s of fonts-urw-base35"
             % design.source,
             "%d dict begin" % (20 if mm else 12),
             "/FontName /%s def" % font_name,
             "/FontType 1 def",
             "/PaintType 0 def",
             "/FontMatrix [0.001 0 0 0.001 0 0] readonly def",
             "/FontBBox {%d %d %d %d} readonly def" % tuple(bbox),
             "/FontInfo 9 dict dup begin",
             " /version (001.000) readonly def",
             " /Notice %s readonly def" % ps_string(info["notice"]),
             " /FullName %s readonly def" % ps_string(info["full"]),
             " /FamilyName %s readonly def" % ps_string(design.family),
             " /Weight (%s) readonly def" % ("All" if mm else "Regular"),
             " /ItalicAngle 0 def",
             " /isFixedPitch false def",
             " /UnderlinePosition %d def" % info["underline_position"],
             " /UnderlineThickness %d def" % info["underline_thickness"],
             "end readonly def",
             "/Encoding StandardEncoding def"]
    if mm:
        # The plain master fonts have none: glyph caches keyed by it would
        # mistake them for the blended font.
        lines.append("/UniqueID %d def" % info["unique_id"])
        lo, _, hi = design.weight_axis
        lines += ["/BlendAxisTypes [/Weight /Width] def",
                  "/BlendDesignPositions [[0 0] [1 0] [0 1] [1 1]] def",
                  "/BlendDesignMap [[[%d 0] [%d 1]] [[%d 0] [%d 1]]] def"
                  % (lo, hi, WIDTH_AXIS[0], WIDTH_AXIS[1]),
                  "/WeightVector [%s] def" % " ".join(fmt(w) for w in mm["weights"]),
                  "/Blend 3 dict dup begin",
                  " /FontBBox {%s} readonly def"
                  % " ".join("{%s}" % " ".join(str(b[k]) for b in bboxes) for k in range(4)),
                  " /FontInfo 3 dict dup begin",
                  "  /UnderlinePosition [%s] def"
                  % " ".join([str(info["underline_position"])] * 4),
                  "  /UnderlineThickness [%s] def"
                  % " ".join([str(info["underline_thickness"])] * 4),
                  " end readonly def",
                  " /Private 1 dict dup begin",
                  "  /BlueValues [%s] def"
                  % " ".join("[%s]" % " ".join(str(b[k]) for b in mm["blues"])
                             for k in range(6)),
                  " end readonly def",
                  "end readonly def"]
    lines += ["currentdict end", "currentfile eexec", ""]
    clear = "\n".join(lines).encode("ascii")

    lenIV = b"\x4f\x9c\x21\x07"
    subrs = [[3, 0, "callothersubr", "pop", "pop", "setcurrentpoint", "return"],
             [0, 1, "callothersubr", "return"], [0, 2, "callothersubr", "return"], ["return"]]
    priv = [b"dup /Private 12 dict dup begin",
            b"/RD{string currentfile exch readstring pop}executeonly def",
            b"/ND{noaccess def}executeonly def",
            b"/NP{noaccess put}executeonly def",
            b"/BlueValues [%s] ND" % " ".join(str(v) for v in blues).encode("ascii"),
            b"/MinFeature{16 16}ND",
            b"/password 5839 def",
            b"/lenIV 4 def"]
    body = b"\n".join(priv) + b"\n/Subrs %d array\n" % len(subrs)
    for i, prog in enumerate(subrs):
        cs = T1CharString(program=prog)
        cs.compile()
        enc = encrypt(cs.bytecode, 4330, lenIV)
        body += b"dup %d %d RD " % (i, len(enc)) + enc + b" NP\n"
    body += b"ND\n2 index /CharStrings %d dict dup begin\n" % len(glyphs)
    for name, code in glyphs:
        enc = encrypt(code, 4330, lenIV)
        body += b"/%s %d RD " % (name.encode("ascii"), len(enc)) + enc + b" ND\n"
    body += (b"end\nend\nreadonly put\nnoaccess put\n"
             b"dup/FontName get exch definefont pop\nmark currentfile closefile\n")
    cipher = encrypt(body, 55665, eexec_prefix(body))
    trailer = (("0" * 64 + "\n") * 8 + "cleartomark\n").encode("ascii")
    return (pfb_segment(1, clear) + pfb_segment(2, cipher) + pfb_segment(1, trailer) +
            b"\x80\x03")


def build(design, otf_dir, text=None):
    """The font and its plain masters; with text, only the glyphs of its
    characters (which must include those of the alignment zones, "xoHO")."""
    font = TTFont("%s/%s" % (otf_dir, design.source))
    glyph_set = font.getGlyphSet()
    cmap = font.getBestCmap()
    names = [".notdef"]
    for code in sorted(cmap):
        if (chr(code) in text if text else wanted(code)) and cmap[code] not in names:
            names.append(cmap[code])
    post = font["post"]
    info = {"notice": "Made from %s of the URW base 35 fonts; GNU AGPL with font exception"
                      % design.source,
            "full": design.family,
            "underline_position": int(post.underlinePosition),
            "underline_thickness": int(post.underlineThickness),
            "unique_id": 4300000 + FONTS.index(design)}
    per_glyph = []
    for name in names:
        contours = read_glyph(glyph_set, name)
        per_glyph.append((name, contours, make_masters(design, contours, glyph_set[name].width)))

    def master_bbox(m):
        pts = [p for _, _, ms in per_glyph for c in ms[m].contours for p in c]
        return (min(p[0] for p in pts), min(p[1] for p in pts),
                max(p[0] for p in pts), max(p[1] for p in pts))

    bboxes = [master_bbox(m) for m in range(4)]
    # Alignment zones of each master: baseline, x-height and cap height, from
    # the flat and the round letters.
    def y_range(name, m):
        ys = [p[1] for n, _c, ms in per_glyph if n == name for c in ms[m].contours for p in c]
        return min(ys), max(ys)

    blues = []
    for m in range(4):
        o, x, h, cap_o = y_range("o", m), y_range("x", m), y_range("H", m), y_range("O", m)
        blues.append([min(o[0], x[0]), x[0], x[1], max(x[1], o[1]), h[1], max(h[1], cap_o[1])])
    t = design.regular_blend
    weights = [(1 - t) * 0.5, t * 0.5, (1 - t) * 0.5, t * 0.5]
    mm = {"weights": weights, "blues": blues}
    glyphs = [(name, charstring(contours, masters)) for name, contours, masters in per_glyph]
    # The blended font's own zones: those of the regular instance.
    regular = [round_half_up(sum(w * b[k] for w, b in zip(weights, blues))) for k in range(6)]
    pfb = assemble(design, design.name, glyphs, bboxes, regular, info, mm)
    plain = []
    for m in range(4):
        glyphs_m = [(name, charstring(contours, [masters[m]]))
                    for name, contours, masters in per_glyph]
        plain.append(assemble(design, "%s-Master%d" % (design.name, m), glyphs_m, [bboxes[m]],
                              blues[m], info, None))
    return Built(design.name, pfb, plain)
