#!/bin/bash
# jbig2_decode_fuzz_cut.sh DATA OUT: scripts/test.sh runs it before the
# target. The shared samples in DATA are only read (never copied into the
# project); the cut seeds go to OUT.
# Makes the seed of jbig2_decode_fuzz that stands for a scanned page: the
# shared ubc/042_21.jb2 (a 1728 x 2339 page: symbol dictionary, text region,
# full-page refinement region) with the page and every region cut to their
# first 32 rows and the text region to its first 256 symbol instances. The
# segments and their data are otherwise unchanged, so every decoding path of
# the page is still taken, on a sliver of its work.
set -euo pipefail
data=$1 out=$2
mkdir -p "$out"
python3 - "$data/jbig2/ubc/042_21.jb2" "$out/ubc_042_21_rows32.jb2" 32 <<'PY'
import struct, sys
REGIONS = {4, 6, 7, 20, 22, 23, 36, 38, 39, 40, 42, 43}
src, dst, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
b = bytearray(open(src, "rb").read())
assert b[:8] == b"\x97JB2\r\n\x1a\n", "not a JBIG2 file"
flags, p = b[8], 9
if not flags & 2:
    p += 4  # page count
sequential = flags & 1
segments = []  # [type, data length, data offset]
while p < len(b):
    number, f = struct.unpack(">IB", b[p:p + 5])
    q = p + 5
    if b[q] >> 5 == 7:
        count = struct.unpack(">I", b[q:q + 4])[0] & 0x1FFFFFFF
        q += 4 + (count + 8) // 8
    else:
        count = b[q] >> 5
        q += 1
    q += count * (1 if number <= 256 else 2 if number <= 65536 else 4)
    q += 4 if f & 0x40 else 1
    length = struct.unpack(">I", b[q:q + 4])[0]
    p = q + 4
    segments.append([f & 0x3F, length, p if sequential else None])
    if sequential:
        p += length
    if f & 0x3F == 51:  # end of file
        break
if not sequential:
    for s in segments:
        s[2] = p
        p += s[1]
for kind, length, at in segments:
    if kind == 48 or kind in REGIONS:  # page information or region: height at 4
        height = struct.unpack(">I", b[at + 4:at + 8])[0]
        if height != 0xFFFFFFFF:
            b[at + 4:at + 8] = struct.pack(">I", min(height, rows))
    if kind in (4, 6, 7):  # text region: SBNUMINSTANCES after the flags
        flags = struct.unpack(">H", b[at + 17:at + 19])[0]
        at += 19 + (2 if flags & 1 else 0) + (4 if flags & 2 and not flags & 0x8000 else 0)
        count = struct.unpack(">I", b[at:at + 4])[0]
        b[at:at + 4] = struct.pack(">I", min(count, 256))
open(dst, "wb").write(b)
PY
