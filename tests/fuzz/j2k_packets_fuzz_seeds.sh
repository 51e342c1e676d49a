#!/bin/bash
# Makes the seed code-streams of j2k_packets_fuzz with opj_compress from a
# synthetic 48 x 40 three-component image: lossless, two layers, SOP/EPH,
# PLT, TLM with tile-parts, POC.  Output: tests/fuzz/corpus/j2k_packets_fuzz.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/corpus/j2k_packets_fuzz"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
python3 - "$tmp/in.ppm" <<'PY'
import sys
w, h = 48, 40
px = bytearray()
for y in range(h):
    for x in range(w):
        px += bytes(((x * 5 + y * 3) & 255, (x * y) & 255, (255 - x * 4) & 255))
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + px)
PY
make() {
  local name=$1; shift
  opj_compress -i "$tmp/in.ppm" -o "$out/$name.j2k" "$@" >/dev/null
}
make lossless -n 3
make layers -r 20,5 -n 3
make sop_eph -r 10,2 -SOP -EPH -p RPCL
make plt -r 8,2 -PLT -p PCRL -c [16,16],[8,8] -b 16,16
make tlm_tparts -TLM -t 24,24 -TP R -r 10,1 -n 3
make poc -r 10,2 -n 3 -t 24,20 -POC T1=0,0,1,3,3,LRCP/T1=0,0,2,3,3,CPRL
