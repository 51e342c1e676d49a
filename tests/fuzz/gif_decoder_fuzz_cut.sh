#!/bin/bash
# gif_decoder_fuzz_cut.sh DATA OUT: scripts/test.sh runs it before the
# target. The shared samples in DATA are only read (never copied into the
# project); the cut seeds go to OUT.
# Makes the seeds of gif_decoder_fuzz that stand for the shared photos
# (gif/*.gif frames above 2^16 pixels): each with its logical screen and
# every frame cut to their first 32 rows, and the LZW data to what those
# rows take (twice over). The frames take the same paths on a sliver of
# their rows.
set -euo pipefail
data=$1 out=$2
mkdir -p "$out"
for name in chelsea_2colors chelsea_transparent coffee_256 coffee_interlaced; do
  python3 - "$data/gif/$name.gif" "$out/${name}_rows32.gif" 32 <<'PY'
import struct, sys
src, dst, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
b = bytes(open(src, "rb").read())
assert b[:3] == b"GIF", "not a GIF file"
screen = min(struct.unpack("<H", b[8:10])[0], rows)
p = 13 + (3 << ((b[10] & 7) + 1) if b[10] & 0x80 else 0)
out = bytearray(b[:p])
out[8:10] = struct.pack("<H", screen)
def sub_blocks(p):
    blocks = []
    while b[p]:
        blocks.append(b[p + 1:p + 1 + b[p]])
        p += 1 + b[p]
    return blocks, p + 1
while p < len(b) and b[p] != 0x3B:
    if b[p] == 0x21:  # extension: label, then sub-blocks
        _, q = sub_blocks(p + 2)
        out += b[p:q]
        p = q
    elif b[p] == 0x2C:  # image descriptor: left, top, width, height, flags
        height = struct.unpack("<H", b[p + 7:p + 9])[0]
        flags = b[p + 9]
        q = p + 10 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
        out += b[p:p + 7] + struct.pack("<H", min(height, rows)) + b[p + 9:q + 1]
        blocks, p = sub_blocks(q + 1)  # after the LZW minimum code size
        # The data of the rows kept, twice over: the codes of a frame's
        # first rows come first.
        need = 2 * sum(map(len, blocks)) * min(height, rows) // max(height, 1) + 512
        kept = 0
        for block in blocks:
            if kept >= need:
                break
            out += bytes([len(block)]) + block
            kept += len(block)
        out += b"\0"
    else:
        raise SystemExit("unexpected block %#x at %d" % (b[p], p))
out += b";"
open(dst, "wb").write(out)
PY
done
