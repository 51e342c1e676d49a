#!/usr/bin/env bash
# Peak resident size of tools/j2k_decode beside opj_decompress -threads 1 on
# the decode benchmark's streams (bench/jpeg2000/make_inputs.sh makes them)
# and on big_lossy.j2k, made here on first use: the benchmark's mosaic tiled
# 4 x 4 (16384 x 16384 RGB) compressed by opj_compress -I -r 40 -t 2048,2048.
# Both decoders write PGX files into a scratch folder; /usr/bin/time -v gives
# each one's maximum resident set size.  Then the same tool renders
# lossy.j2k and big_lossy.j2k (whose banks are rows of eight tiles) through
# the region decompressor (--render) at 1/1, 1/7, 1/100 and 1/1000 (a
# 5 x 5 and a 17 x 17 thumbnail) into a PNM, each row written as it comes:
# a thumbnail should cost no more than the full-size rendering.  Run by hand
# on a quiet machine after building the release tree; not part of CI.
# Needs libopenjp2-tools, time and python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
data=$root/build/bench-data
tool=${ZR_J2K_DECODE:-$root/build/release/tools/j2k_decode/j2k_decode}
for f in "$data/mosaic.ppm" "$data/lossless.j2k" "$data/lossy.j2k"; do
  [[ -f $f ]] || { echo "missing $f: run bench/jpeg2000/make_inputs.sh" >&2; exit 1; }
done
[[ -x $tool ]] || { echo "missing $tool: build the release tree" >&2; exit 1; }
if [[ ! -f $data/big_lossy.j2k ]]; then
  # The 4 x 4 mosaic of the mosaic, written row by row.
  python3 - "$data/mosaic.ppm" "$data/big_mosaic.ppm" <<'PY'
import sys
src = open(sys.argv[1], 'rb').read()
fields, pos = [], 0
while len(fields) < 4:
    while src[pos:pos + 1].isspace():
        pos += 1
    if src[pos:pos + 1] == b'#':
        pos = src.index(b'\n', pos)
        continue
    end = pos
    while not src[end:end + 1].isspace():
        end += 1
    fields.append(src[pos:end])
    pos = end
pos += 1
w, h = int(fields[1]), int(fields[2])
row = 3 * w
with open(sys.argv[2], 'wb') as out:
    out.write(b'P6\n%d %d\n255\n' % (4 * w, 4 * h))
    for _ in range(4):
        for y in range(h):
            out.write(src[pos + y * row:pos + (y + 1) * row] * 4)
PY
  opj_compress -i "$data/big_mosaic.ppm" -o "$data/big_lossy.j2k" -I -r 40 -t 2048,2048 >/dev/null
  rm -f "$data/big_mosaic.ppm"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Maximum resident set size in kB of the command.
peak_kb() {
  /usr/bin/time -v "$@" >/dev/null 2>"$scratch/time.txt" || {
    cat "$scratch/time.txt" >&2
    return 1
  }
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$scratch/time.txt"
}
printf '%-16s %12s %12s %8s\n' stream ours_MB peer_MB ratio
for name in lossless lossy big_lossy; do
  in=$data/$name.j2k
  ours=$(peak_kb "$tool" --max-pixels 0 "$in" "$scratch/ours")
  rm -f "$scratch"/ours_*.pgx
  peer=$(peak_kb opj_decompress -threads 1 -i "$in" -o "$scratch/peer.pgx")
  rm -f "$scratch"/peer*.pgx
  awk -v n="$name" -v o="$ours" -v p="$peer" \
    'BEGIN { printf "%-16s %12.1f %12.1f %8.3f\n", n, o / 1024, p / 1024, o / p }'
done
printf '\n%-20s %12s %12s\n' rendering ours_MB to_1/1
for name in lossy big_lossy; do
  full=
  for scale in 1/1 1/7 1/100 1/1000; do
    kb=$(peak_kb "$tool" --max-pixels 0 --render "$scale" "$data/$name.j2k" "$scratch/render.pnm")
    rm -f "$scratch/render.pnm"
    full=${full:-$kb}
    awk -v n="$name $scale" -v k="$kb" -v f="$full" \
      'BEGIN { printf "%-20s %12.1f %12.3f\n", n, k / 1024, k / f }'
  done
done
