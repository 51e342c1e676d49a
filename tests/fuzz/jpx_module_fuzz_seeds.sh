#!/bin/bash
# Makes the seed inputs of jpx_module_fuzz: a small JP2 file and a raw
# code-stream made by opj_compress from a synthetic image of this script's
# own.  Output: tests/fuzz/corpus/jpx_module_fuzz.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/corpus/jpx_module_fuzz"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
python3 - "$tmp/in.ppm" <<'PY'
import sys
w, h = 40, 32
px = bytearray()
for y in range(h):
    for x in range(w):
        px += bytes(((x * 6 + y * 2) & 255, (x * y) & 255, (255 - y * 7) & 255))
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + px)
PY
opj_compress -i "$tmp/in.ppm" -o "$out/small.jp2" -n 3 -r 10,2 >/dev/null
opj_compress -i "$tmp/in.ppm" -o "$out/small.j2k" -n 3 -I -t 24,16 >/dev/null
