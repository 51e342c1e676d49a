#!/bin/bash
# Makes the seed inputs of j2k_decode_fuzz: the streams of
# j2k_packets_fuzz_seeds.sh plus a 12-bit and an irreversible one made the
# same way, each behind a first byte of 8 (synthesis flags 0).
# Output: tests/fuzz/corpus/j2k_decode_fuzz.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/corpus/j2k_decode_fuzz"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
python3 - "$tmp/in.ppm" "$tmp/in12.pgm" <<'PY'
import sys
w, h = 48, 40
px = bytearray()
g = bytearray()
for y in range(h):
    for x in range(w):
        px += bytes(((x * 5 + y * 3) & 255, (x * y) & 255, (255 - x * 4) & 255))
        v = (x * 85 + y * 61) & 4095
        g += bytes((v >> 8, v & 255))
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + px)
open(sys.argv[2], "wb").write(b"P5\n%d %d\n4095\n" % (w, h) + g)
PY
make() {
  local name=$1 src=$2; shift 2
  opj_compress -i "$src" -o "$tmp/$name.j2k" "$@" >/dev/null
  { printf '\010'; cat "$tmp/$name.j2k"; } > "$out/$name.bin"
}
make lossless "$tmp/in.ppm" -n 3
make layers "$tmp/in.ppm" -r 20,5 -n 3
make sop_eph "$tmp/in.ppm" -r 10,2 -SOP -EPH -p RPCL
make plt "$tmp/in.ppm" -r 8,2 -PLT -p PCRL -c [16,16],[8,8] -b 16,16
make tlm_tparts "$tmp/in.ppm" -TLM -t 24,24 -TP R -r 10,1 -n 3
make poc "$tmp/in.ppm" -r 10,2 -n 3 -t 24,20 -POC T1=0,0,1,3,3,LRCP/T1=0,0,2,3,3,CPRL
make grey12 "$tmp/in12.pgm" -n 3
make irreversible "$tmp/in.ppm" -I -r 10,4 -n 3
