#!/bin/bash
# jpx_module_fuzz_cut.sh DATA OUT: scripts/test.sh runs it before the
# target. The shared samples in DATA are only read (never copied into the
# project); the cut seeds go to OUT.
# The harness skips images above 2^16 pixels, and mutating a large image is
# slow, so the shared conformance images above 2^14 pixels come as small
# copies too: each is decoded by opj_decompress at the first reduction that
# brings it within 2^14 pixels (its first component only when the
# components differ in sampling or depth) and encoded again by
# opj_compress, once plainly as JP2 and once as a code-stream with the
# coding options that take other paths (irreversible wavelet, layers, small
# code-blocks, precincts, position-first progression, SOP/EPH markers and
# every code-block mode).
set -euo pipefail
data=$1 out=$2
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for f in "$data"/jpeg2000/conformance/input/*; do
  name=$(basename "$f" | tr . _)
  dims=$(opj_dump -i "$f" 2>/dev/null | grep -m1 'x1=' | sed -E 's/.*x1=([0-9]+), *y1=([0-9]+).*/\1,\2/')
  levels=$(opj_dump -i "$f" 2>/dev/null | grep -m1 numresolutions | tr -dc '0-9')
  [[ -n "$dims" && -n "$levels" ]] || continue
  w=${dims%%,*} h=${dims##*,} r=0
  while (( (w >> r) * (h >> r) > 16384 && r + 1 < levels )); do r=$((r + 1)); done
  (( r > 0 )) || continue
  rm -f "$tmp"/*
  if opj_decompress -i "$f" -o "$tmp/small.tif" -r "$r" >/dev/null 2>&1; then
    src="$tmp/small.tif"
  elif opj_decompress -i "$f" -o "$tmp/small.pgx" -r "$r" >/dev/null 2>&1; then
    src="$tmp/small_0.pgx"
  else
    continue
  fi
  opj_compress -i "$src" -o "$out/${name}_r$r.jp2" -n 3 >/dev/null
  opj_compress -i "$src" -o "$out/${name}_r${r}_modes.j2k" -I -r 20,5 -n 3 -b 16,16 \
    -c '[32,32],[16,16]' -p RPCL -SOP -EPH -M 63 >/dev/null
done
