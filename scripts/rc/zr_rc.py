#!/usr/bin/env python3
"""Resource compiler: turns a program's .rc file into a C++ source that
registers the resources with the platform layer when the module starts.

Understood: #include of id headers (their #define lines), #define, comments,
DIALOGEX/DIALOG with STYLE, EXSTYLE, CAPTION, FONT, CLASS and the control
statements; STRINGTABLE; ICON, CURSOR (every size of the file), BITMAP and
custom resource types naming a file ("PNG" ...). Everything else (version
blocks, TEXTINCLUDE, preprocessor conditions) is skipped.

usage: zr_rc.py INPUT.rc OUTPUT.cpp [DEPFILE] [-I folder]...
"""
import os
import re
import struct
import sys

RT = {"CURSOR": 1, "BITMAP": 2, "ICON": 3, "DIALOG": 5, "STRING": 6,
      "RCDATA": 10, "GROUP_CURSOR": 12, "GROUP_ICON": 14}

# Window, dialog and control style constants the .rc files use.
CONSTANTS = {
    "WS_OVERLAPPED": 0x00000000, "WS_POPUP": 0x80000000, "WS_CHILD": 0x40000000,
    "WS_MINIMIZE": 0x20000000, "WS_VISIBLE": 0x10000000, "WS_DISABLED": 0x08000000,
    "WS_CLIPSIBLINGS": 0x04000000, "WS_CLIPCHILDREN": 0x02000000,
    "WS_MAXIMIZE": 0x01000000, "WS_CAPTION": 0x00C00000, "WS_BORDER": 0x00800000,
    "WS_DLGFRAME": 0x00400000, "WS_VSCROLL": 0x00200000, "WS_HSCROLL": 0x00100000,
    "WS_SYSMENU": 0x00080000, "WS_THICKFRAME": 0x00040000, "WS_GROUP": 0x00020000,
    "WS_TABSTOP": 0x00010000, "WS_MINIMIZEBOX": 0x00020000, "WS_MAXIMIZEBOX": 0x00010000,
    "WS_OVERLAPPEDWINDOW": 0x00CF0000, "WS_POPUPWINDOW": 0x80880000,
    "WS_EX_DLGMODALFRAME": 0x00000001, "WS_EX_TOPMOST": 0x00000008,
    "WS_EX_TRANSPARENT": 0x00000020, "WS_EX_TOOLWINDOW": 0x00000080,
    "WS_EX_WINDOWEDGE": 0x00000100, "WS_EX_CLIENTEDGE": 0x00000200,
    "WS_EX_CONTEXTHELP": 0x00000400, "WS_EX_RIGHT": 0x00001000,
    "WS_EX_RTLREADING": 0x00002000, "WS_EX_LEFTSCROLLBAR": 0x00004000,
    "WS_EX_CONTROLPARENT": 0x00010000, "WS_EX_STATICEDGE": 0x00020000,
    "WS_EX_APPWINDOW": 0x00040000, "WS_EX_LAYOUTRTL": 0x00400000,
    "DS_ABSALIGN": 0x01, "DS_SYSMODAL": 0x02, "DS_LOCALEDIT": 0x20, "DS_SETFONT": 0x40,
    "DS_MODALFRAME": 0x80, "DS_NOIDLEMSG": 0x100, "DS_SETFOREGROUND": 0x200,
    "DS_3DLOOK": 0x0004, "DS_FIXEDSYS": 0x0008, "DS_NOFAILCREATE": 0x0010,
    "DS_CONTROL": 0x0400, "DS_CENTER": 0x0800, "DS_CENTERMOUSE": 0x1000,
    "DS_CONTEXTHELP": 0x2000, "DS_SHELLFONT": 0x48,
    "SS_LEFT": 0x0, "SS_CENTER": 0x1, "SS_RIGHT": 0x2, "SS_ICON": 0x3,
    "SS_BLACKRECT": 0x4, "SS_GRAYRECT": 0x5, "SS_WHITERECT": 0x6, "SS_BLACKFRAME": 0x7,
    "SS_SIMPLE": 0xB, "SS_LEFTNOWORDWRAP": 0xC, "SS_OWNERDRAW": 0xD, "SS_BITMAP": 0xE,
    "SS_ETCHEDHORZ": 0x10, "SS_ETCHEDVERT": 0x11, "SS_ETCHEDFRAME": 0x12,
    "SS_NOPREFIX": 0x80, "SS_NOTIFY": 0x100, "SS_CENTERIMAGE": 0x200,
    "SS_REALSIZEIMAGE": 0x800, "SS_SUNKEN": 0x1000,
    "BS_PUSHBUTTON": 0x0, "BS_DEFPUSHBUTTON": 0x1, "BS_CHECKBOX": 0x2,
    "BS_AUTOCHECKBOX": 0x3, "BS_RADIOBUTTON": 0x4, "BS_3STATE": 0x5,
    "BS_AUTO3STATE": 0x6, "BS_GROUPBOX": 0x7, "BS_AUTORADIOBUTTON": 0x9,
    "BS_OWNERDRAW": 0xB, "BS_LEFTTEXT": 0x20, "BS_ICON": 0x40, "BS_BITMAP": 0x80,
    "BS_LEFT": 0x100, "BS_RIGHT": 0x200, "BS_CENTER": 0x300, "BS_TOP": 0x400,
    "BS_BOTTOM": 0x800, "BS_VCENTER": 0xC00, "BS_MULTILINE": 0x2000, "BS_NOTIFY": 0x4000,
    "BS_FLAT": 0x8000,
    "ES_LEFT": 0x0, "ES_CENTER": 0x1, "ES_RIGHT": 0x2, "ES_MULTILINE": 0x4,
    "ES_UPPERCASE": 0x8, "ES_LOWERCASE": 0x10, "ES_PASSWORD": 0x20,
    "ES_AUTOVSCROLL": 0x40, "ES_AUTOHSCROLL": 0x80, "ES_NOHIDESEL": 0x100,
    "ES_READONLY": 0x800, "ES_WANTRETURN": 0x1000, "ES_NUMBER": 0x2000,
    "CBS_SIMPLE": 0x1, "CBS_DROPDOWN": 0x2, "CBS_DROPDOWNLIST": 0x3, "CBS_SORT": 0x100,
    "CBS_AUTOHSCROLL": 0x40, "LBS_NOTIFY": 0x1, "LBS_SORT": 0x2,
    "LBS_NOINTEGRALHEIGHT": 0x100, "LBS_STANDARD": 0x00A00003,
    "PBS_SMOOTH": 0x1, "PBS_VERTICAL": 0x4,
    "IDOK": 1, "IDCANCEL": 2, "IDABORT": 3, "IDRETRY": 4, "IDIGNORE": 5, "IDYES": 6,
    "IDNO": 7, "IDCLOSE": 8, "IDHELP": 9, "IDC_STATIC": -1,
}

# Control statements: (class, default style, text?) ; every control also
# gets WS_CHILD | WS_VISIBLE.
CONTROLS = {
    "LTEXT": (0x82, 0x0 | 0x20000, True), "RTEXT": (0x82, 0x2 | 0x20000, True),
    "CTEXT": (0x82, 0x1 | 0x20000, True),
    "PUSHBUTTON": (0x80, 0x0 | 0x10000, True), "DEFPUSHBUTTON": (0x80, 0x1 | 0x10000, True),
    "CHECKBOX": (0x80, 0x2 | 0x10000, True), "AUTOCHECKBOX": (0x80, 0x3 | 0x10000, True),
    "RADIOBUTTON": (0x80, 0x4, True), "AUTORADIOBUTTON": (0x80, 0x9, True),
    "GROUPBOX": (0x80, 0x7, True), "PUSHBOX": (0x80, 0xA | 0x10000, True),
    "EDITTEXT": (0x81, 0x0 | 0x10000 | 0x800000, False),
    "COMBOBOX": (0x85, 0x0 | 0x10000, False), "LISTBOX": (0x83, 0x1 | 0x800000, False),
    "ICON": (0x82, 0x3, True),
}
CLASS_ATOMS = {"BUTTON": 0x80, "EDIT": 0x81, "STATIC": 0x82, "LISTBOX": 0x83,
               "SCROLLBAR": 0x84, "COMBOBOX": 0x85}


class RcError(Exception):
    pass


def strip_comments(text):
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '\n':
                if text[j] == '"':
                    if j + 1 < n and text[j + 1] == '"':
                        j += 2
                        continue
                    break
                if text[j] == '\\':
                    j += 1
                j += 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            while i < n and text[i] != '\n':
                i += 1
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


TOKEN = re.compile(r'\s*(L?"(?:[^"\\\n]|\\.|"")*"|0[xX][0-9a-fA-F]+[lLuU]*|\d+[lLuU]*|'
                   r'[A-Za-z_][A-Za-z0-9_]*|[|+\-(),{}~&]|\S)')


def tokenize(text):
    tokens, pos = [], 0
    while True:
        m = TOKEN.match(text, pos)
        if not m:
            break
        tokens.append(m.group(1))
        pos = m.end()
    return tokens


def unquote(tok):
    if tok.startswith("L"):
        tok = tok[1:]
    body, out, i = tok[1:-1], [], 0
    esc = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "\\": "\\", '"': '"', "0": "\0"}
    while i < len(body):
        c = body[i]
        if c == '\\' and i + 1 < len(body):
            d = body[i + 1]
            if d == "x":
                m = re.match(r"[0-9a-fA-F]{1,4}", body[i + 2:])
                if m:
                    out.append(chr(int(m.group(0), 16)))
                    i += 2 + len(m.group(0))
                    continue
            out.append(esc.get(d, d))
            i += 2
        elif c == '"' and i + 1 < len(body) and body[i + 1] == '"':
            out.append('"')
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Parser:
    def __init__(self, path, include_dirs):
        self.defines = dict(CONSTANTS)
        self.include_dirs = include_dirs
        self.deps = [path]
        self.base = os.path.dirname(os.path.abspath(path))
        text = self.preprocess(path)
        self.toks = tokenize(text)
        self.i = 0
        self.resources = []  # (type, name, bytes)
        self.strings = {}

    def find(self, name, base):
        for d in [base] + self.include_dirs:
            p = os.path.join(d, name)
            if os.path.exists(p):
                return p
        return None

    def preprocess(self, path):
        lines = []
        with open(path, encoding="utf-8-sig") as f:
            text = strip_comments(f.read())
        text = text.replace("\\\n", " ")
        skipping = []
        for line in text.split("\n"):
            s = line.strip()
            if s.startswith("#"):
                words = s[1:].split(None, 2)
                cmd = words[0] if words else ""
                if cmd in ("if", "ifdef", "ifndef", "elif", "else", "endif"):
                    if cmd in ("ifdef", "ifndef"):
                        name = words[1] if len(words) > 1 else ""
                        on = (name in self.defines) == (cmd == "ifdef")
                        skipping.append(not on)
                    elif cmd == "if":
                        skipping.append(not (len(words) > 1 and words[1] not in ("0",)))
                    elif cmd in ("else", "elif") and skipping:
                        skipping[-1] = not skipping[-1]
                    elif cmd == "endif" and skipping:
                        skipping.pop()
                    continue
                if any(skipping):
                    continue
                if cmd == "include" and len(words) > 1:
                    name = words[1].strip().strip('"<>')
                    found = self.find(name, os.path.dirname(os.path.abspath(path)))
                    if found:
                        self.deps.append(found)
                        self.preprocess_header(found)
                elif cmd == "define" and len(words) > 1:
                    value = words[2].strip() if len(words) > 2 else "1"
                    self.defines[words[1]] = self.eval_tokens(tokenize(value), words[1])
                continue
            if not any(skipping):
                lines.append(line)
        return "\n".join(lines)

    def preprocess_header(self, path):
        with open(path, encoding="utf-8-sig") as f:
            text = strip_comments(f.read())
        for line in text.split("\n"):
            m = re.match(r"\s*#\s*define\s+([A-Za-z_]\w*)\s+(.+)$", line)
            if m:
                self.defines[m.group(1)] = self.eval_tokens(tokenize(m.group(2)), m.group(1))

    def eval_tokens(self, toks, what):
        try:
            value, rest = self.expr(toks, 0)
            return value if rest == len(toks) else toks[0] if toks else 0
        except (RcError, IndexError, ValueError):
            return " ".join(toks)

    def expr(self, toks, i):
        value, i = self.term(toks, i)
        while i < len(toks) and toks[i] in ("|", "+", "-", "&"):
            op = toks[i]
            rhs, i = self.term(toks, i + 1)
            value = {"|": value | rhs, "+": value + rhs, "-": value - rhs, "&": value & rhs}[op]
        return value, i

    def term(self, toks, i):
        t = toks[i]
        if t == "(":
            v, i = self.expr(toks, i + 1)
            if toks[i] != ")":
                raise RcError("missing )")
            return v, i + 1
        if t == "-":
            v, i = self.term(toks, i + 1)
            return -v, i
        if t == "~":
            v, i = self.term(toks, i + 1)
            return ~v, i
        if t.upper() == "NOT":
            v, i = self.term(toks, i + 1)
            return ~v, i
        if re.match(r"0[xX]", t):
            return int(t.rstrip("lLuU"), 16), i + 1
        if t[0].isdigit():
            return int(t.rstrip("lLuU")), i + 1
        if t in self.defines and isinstance(self.defines[t], int):
            return self.defines[t], i + 1
        raise RcError("unknown symbol " + t)

    # token stream helpers
    def peek(self, k=0):
        j = self.i + k
        return self.toks[j] if j < len(self.toks) else None

    def next(self):
        t = self.peek()
        if t is None:
            raise RcError("unexpected end of file")
        self.i += 1
        return t

    def accept(self, tok):
        if self.peek() == tok:
            self.i += 1
            return True
        return False

    def number(self):
        """An expression; NOT x in a style clears the bits of x."""
        toks = self.toks
        value, self.i = self.expr(toks, self.i)
        return value

    def style(self, base):
        """Style expressions: a | b | NOT c (NOT clears from what is set)."""
        value = base
        first = True
        while True:
            if self.peek() and self.peek().upper() == "NOT":
                self.next()
                v, self.i = self.term(self.toks, self.i)
                value &= ~v
            else:
                v, self.i = self.term(self.toks, self.i)
                value = v if first and base == 0 else value | v
            first = False
            if not self.accept("|"):
                break
        return value & 0xFFFFFFFF

    def name_or_id(self, tok):
        if tok.startswith('"') or tok.startswith('L"'):
            return unquote(tok).upper()
        if tok in self.defines and isinstance(self.defines[tok], int):
            return self.defines[tok]
        if re.match(r"^(0[xX][0-9a-fA-F]+|\d+)", tok):
            return int(tok.rstrip("lLuU"), 0) if tok.lower().startswith("0x") else int(tok.rstrip("lLuU"))
        return tok.upper()

    def parse(self):
        while self.peek() is not None:
            t = self.next()
            if t == "STRINGTABLE":
                self.stringtable()
                continue
            if t in ("LANGUAGE",):
                self.next(); self.accept(","); self.next()
                continue
            kind = self.peek()
            if kind is None:
                break
            name = self.name_or_id(t)
            if kind in ("DIALOGEX", "DIALOG"):
                self.next()
                self.dialog(name, kind == "DIALOGEX")
            elif kind in ("ICON", "CURSOR", "BITMAP") or kind.startswith('"') or \
                    (kind.isidentifier() and self.peek(1) and self.peek(1).startswith('"')):
                self.next()
                while self.peek() in ("PRELOAD", "LOADONCALL", "MOVEABLE", "DISCARDABLE",
                                      "PURE", "IMPURE", "FIXED"):
                    self.next()
                target = self.next()
                if not target.startswith('"'):
                    self.skip_block_after(target)
                    continue
                self.file_resource(name, kind, unquote(target))
            else:
                self.next()
                self.skip_statement()

    def skip_block_after(self, tok):
        if tok in ("BEGIN", "{"):
            self.i -= 1
            self.skip_block()

    def skip_statement(self):
        # Skips to the end of an unknown statement: a BEGIN/END block if one
        # follows before the next resource.
        while self.peek() is not None and self.peek() not in ("BEGIN", "{"):
            if self.peek(1) in ("DIALOGEX", "DIALOG", "ICON", "CURSOR", "BITMAP") or \
                    self.peek() == "STRINGTABLE":
                return
            self.next()
        if self.peek() is not None:
            self.skip_block()

    def skip_block(self):
        depth = 0
        while self.peek() is not None:
            t = self.next()
            if t in ("BEGIN", "{"):
                depth += 1
            elif t in ("END", "}"):
                depth -= 1
                if depth == 0:
                    return

    def stringtable(self):
        while self.peek() not in ("BEGIN", "{"):
            self.next()
        self.next()
        while not self.accept("END") and not self.accept("}"):
            sid = self.number()
            self.accept(",")
            text = ""
            while self.peek() and self.peek().startswith(('"', 'L"')):
                text += unquote(self.next())
            self.strings[sid & 0xFFFF] = text

    def dialog(self, name, extended):
        self.accept("DISCARDABLE")
        x = self.number(); self.accept(",")
        y = self.number(); self.accept(",")
        cx = self.number(); self.accept(",")
        cy = self.number()
        help_id = 0
        if self.accept(","):
            help_id = self.number()
        style = 0x80880000  # WS_POPUP | WS_BORDER | WS_SYSMENU
        style_set = False
        exstyle, caption, font, menu, klass = 0, None, None, None, None
        while self.peek() not in ("BEGIN", "{"):
            t = self.next()
            if t == "STYLE":
                style = self.style(0)
                style_set = True
            elif t == "EXSTYLE":
                exstyle = self.style(0)
            elif t == "CAPTION":
                caption = unquote(self.next())
                if not style_set:
                    style |= 0x00C00000
            elif t == "FONT":
                size = self.number(); self.accept(",")
                face = unquote(self.next())
                weight, italic, charset = 0, 0, 1
                if self.accept(","):
                    weight = self.number()
                    if self.accept(","):
                        italic = self.number()
                        if self.accept(","):
                            charset = self.number()
                font = (size, weight, italic, charset, face)
            elif t == "MENU":
                menu = self.name_or_id(self.next())
            elif t == "CLASS":
                klass = self.name_or_id(self.next())
            elif t in ("LANGUAGE", "CHARACTERISTICS", "VERSION"):
                self.number()
                if self.accept(","):
                    self.number()
        if font:
            style |= 0x40  # DS_SETFONT
        self.next()
        items = []
        while not self.accept("END") and not self.accept("}"):
            items.append(self.control())
        self.resources.append((RT["DIALOG"], name, build_dialog(
            style, exstyle, x, y, cx, cy, help_id, menu, klass, caption, font, items)))

    def control(self):
        kw = self.next()
        if kw == "CONTROL":
            text = self.text_or_id(self.next()); self.accept(",")
            cid = self.number(); self.accept(",")
            ctok = self.next()
            klass = unquote(ctok) if ctok.startswith('"') else ctok
            klass = CLASS_ATOMS.get(klass.upper(), klass)
            self.accept(",")
            style = self.style(0) | 0x40000000 | 0x10000000
            self.accept(",")
            x, y, cx, cy = self.rect()
            exstyle = 0
            if self.accept(","):
                exstyle = self.style(0)
            return (klass, text, cid, style, exstyle, x, y, cx, cy)
        if kw not in CONTROLS:
            raise RcError("unknown control statement " + kw)
        atom, base, has_text = CONTROLS[kw]
        text = ""
        if has_text:
            text = self.text_or_id(self.next()); self.accept(",")
        cid = self.number(); self.accept(",")
        x, y, cx, cy = self.rect()
        style = base | 0x40000000 | 0x10000000
        exstyle = 0
        if self.accept(","):
            style = self.style(style)
            if self.accept(","):
                exstyle = self.style(0)
        return (atom, text, cid, style, exstyle, x, y, cx, cy)

    def text_or_id(self, tok):
        if tok.startswith(('"', 'L"')):
            return unquote(tok)
        return self.name_or_id(tok)

    def rect(self):
        x = self.number(); self.accept(",")
        y = self.number(); self.accept(",")
        cx = self.number(); self.accept(",")
        cy = self.number()
        return x, y, cx, cy

    def file_resource(self, name, kind, file_name):
        path = self.find(file_name, self.base)
        if not path:
            raise RcError("cannot find " + file_name)
        self.deps.append(path)
        with open(path, "rb") as f:
            data = f.read()
        if kind in ("ICON", "CURSOR"):
            self.icon_group(name, kind, data)
        elif kind == "BITMAP":
            self.resources.append((RT["BITMAP"], name, data[14:]))
        else:
            rtype = unquote(kind).upper() if kind.startswith('"') else \
                self.defines.get(kind, kind.upper())
            self.resources.append((rtype, name, data))

    def icon_group(self, name, kind, data):
        reserved, ftype, count = struct.unpack_from("<HHH", data, 0)
        group = struct.pack("<HHH", 0, ftype, count)
        is_cursor = kind == "CURSOR"
        for k in range(count):
            w, h, colors, _, p1, p2, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * k)
            image = data[offset:offset + size]
            next_id = self.next_image_id()
            if is_cursor:
                # A cursor image starts with its hot spot; the group entry
                # gives the size in pixels (height doubled, as in the image).
                self.resources.append((RT["CURSOR"], next_id, struct.pack("<HH", p1, p2) + image))
                group += struct.pack("<HHHHIH", w or 256, 2 * (h or 256), 1, 32 if p2 == 0 else p2,
                                     size + 4, next_id)
            else:
                self.resources.append((RT["ICON"], next_id, image))
                group += struct.pack("<BBBBHHIH", w, h, colors, 0, p1, p2, size, next_id)
        self.resources.append((RT["GROUP_CURSOR" if is_cursor else "GROUP_ICON"], name, group))

    def next_image_id(self):
        self.image_id = getattr(self, "image_id", 0) + 1
        return self.image_id


def sz_or_ord(value):
    if value is None:
        return struct.pack("<H", 0)
    if isinstance(value, int):
        return struct.pack("<HH", 0xFFFF, value & 0xFFFF)
    return value.encode("utf-16-le") + b"\0\0"


def text_utf16(text):
    return (text or "").encode("utf-16-le") + b"\0\0"


def align4(buf):
    return buf + b"\0" * ((-len(buf)) % 4)


def build_dialog(style, exstyle, x, y, cx, cy, help_id, menu, klass, caption, font, items):
    out = struct.pack("<HHIIIHhhhh", 1, 0xFFFF, help_id & 0xFFFFFFFF, exstyle & 0xFFFFFFFF,
                      style & 0xFFFFFFFF, len(items), x, y, cx, cy)
    out += sz_or_ord(menu) + sz_or_ord(klass) + text_utf16(caption)
    if font:
        size, weight, italic, charset, face = font
        out += struct.pack("<HHBB", size, weight, italic, charset) + text_utf16(face)
    for klass_, text, cid, cstyle, cexstyle, ix, iy, icx, icy in items:
        out = align4(out)
        out += struct.pack("<IIIhhhhI", 0, cexstyle & 0xFFFFFFFF, cstyle & 0xFFFFFFFF,
                           ix, iy, icx, icy, cid & 0xFFFFFFFF)
        out += sz_or_ord(klass_)
        out += sz_or_ord(text) if isinstance(text, int) else text_utf16(text)
        out += struct.pack("<H", 0)
    return out


def string_blocks(strings):
    blocks = {}
    for sid, text in strings.items():
        blocks.setdefault(sid // 16 + 1, {})[sid % 16] = text
    out = []
    for block, entries in sorted(blocks.items()):
        data = b""
        for k in range(16):
            t = entries.get(k, "")
            units = t.encode("utf-16-le")
            data += struct.pack("<H", len(units) // 2) + units
        out.append((RT["STRING"], block, data))
    return out


def c_name(value):
    if isinstance(value, int):
        return "nullptr", value
    escaped = "".join("\\x%04x" % ord(c) if not (c.isalnum() or c in " _-.") else c for c in value)
    return 'u"%s"' % escaped, 0


def emit(resources, out_path):
    lines = ["// Generated by scripts/rc/zr_rc.py; do not edit.",
             '#include "zr_win/resource.h"', "", "namespace {", ""]
    for k, (_, _, data) in enumerate(resources):
        body = ",".join(str(b) for b in data) if data else "0"
        lines.append("const unsigned char kData%d[] = {%s};" % (k, body))
    lines.append("")
    lines.append("const ZRResourceEntry kEntries[] = {")
    for k, (rtype, name, data) in enumerate(resources):
        tname, tid = c_name(rtype)
        nname, nid = c_name(name)
        lines.append("    {%s, %d, %s, %d, kData%d, %d}," % (tname, tid, nname, nid, k, len(data)))
    lines.append("};")
    lines.append("")
    lines.append("const bool kRegistered = ZRPlatform_RegisterModuleResources(")
    lines.append("    reinterpret_cast<const void*>(&kEntries), kEntries, %d);" % len(resources))
    lines.append("")
    lines.append("}  // namespace")
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main(argv):
    args, includes = [], []
    it = iter(argv[1:])
    for a in it:
        if a == "-I":
            includes.append(next(it))
        elif a.startswith("-I"):
            includes.append(a[2:])
        else:
            args.append(a)
    if len(args) < 2:
        sys.stderr.write(__doc__)
        return 2
    try:
        p = Parser(args[0], includes)
        p.parse()
    except RcError as e:
        sys.stderr.write("%s: %s\n" % (args[0], e))
        return 1
    resources = p.resources + string_blocks(p.strings)
    emit(resources, args[1])
    if len(args) > 2:
        with open(args[2], "w") as f:
            f.write("%s: %s\n" % (args[1], " ".join(d.replace(" ", "\\ ") for d in p.deps)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
