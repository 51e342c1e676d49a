#!/bin/bash
# tiff_decoder_fuzz_cut.sh DATA OUT: scripts/test.sh runs it before the
# target. The shared samples in DATA are only read (never copied into the
# project); the cut seeds go to OUT.
# Makes the seeds of tiff_decoder_fuzz from the shared TIFF files: every
# directory's ImageLength cut to 16 rows in place, then the file copied by
# tiffcp, which keeps the frames' layouts, compressions and tags and leaves
# out the strips and tiles of the rows cut. Each frame takes the same paths
# on a sliver of its rows.
set -euo pipefail
data=$1 out=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
for path in "$data"/tiff/*.tif; do
  name=$(basename "$path" .tif)
  python3 - "$path" "$tmp/$name.tif" 16 <<'PY'
import struct, sys
src, dst, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
b = bytearray(open(src, "rb").read())
e = {b"II": "<", b"MM": ">"}[bytes(b[:2])]
assert struct.unpack(e + "H", b[2:4])[0] == 42, "not a classic TIFF"
ifd, seen = struct.unpack(e + "I", b[4:8])[0], set()
while ifd and ifd not in seen:
    seen.add(ifd)
    count = struct.unpack(e + "H", b[ifd:ifd + 2])[0]
    for i in range(count):
        at = ifd + 2 + 12 * i
        tag, kind = struct.unpack(e + "HH", b[at:at + 4])
        if tag == 257:  # ImageLength, SHORT or LONG
            form = e + ("H" if kind == 3 else "I")
            size = struct.calcsize(form)
            height = struct.unpack(form, b[at + 8:at + 8 + size])[0]
            b[at + 8:at + 8 + size] = struct.pack(form, min(height, rows))
    ifd = struct.unpack(e + "I", b[ifd + 2 + 12 * count:ifd + 6 + 12 * count])[0]
open(dst, "wb").write(b)
PY
  tiffcp "$tmp/$name.tif" "$out/${name}_rows16.tif"
done
