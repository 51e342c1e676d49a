#!/usr/bin/env bash
# Makes the decode benchmark's inputs in build/bench-data/: mosaic.ppm, a
# 4096 x 4096 8-bit RGB montage of 1024 x 1024 cells (the photos of the
# shared data in name order, then the first six again), and two code-streams
# of it made by opj_compress with its defaults: lossless.j2k (5/3, colour
# transform, 6 resolutions, 64 x 64 blocks, one layer) and lossy.j2k (the
# same with -I -r 20).  For the tiled decode benchmark: photo.ppm, the
# shared astronaut photograph resized to 2000 x 2000, and code-streams of it
# made by opj_compress with its defaults, untiled (photo_lossless.j2k,
# photo_lossy.j2k with -I -r 20) and in tiles (-t N,N):
# photo_lossless_t256.j2k, photo_lossless_t64.j2k, photo_lossless_t32.j2k
# and photo_lossy_t64.j2k, and the 64 x 64 tiles with a TLM segment
# (-TLM): photo_lossless_t64_tlm.j2k and photo_lossy_t64_tlm.j2k.  Needs
# ImageMagick and libopenjp2-tools.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${ZR_TEST_DATA_DIR:-$root/../shared/data}
out=$root/build/bench-data
mkdir -p "$out"
mapfile -t photos < <(find "$data/photos" -maxdepth 1 -type f | LC_ALL=C sort)
cells=("${photos[@]}" "${photos[@]:0:6}")
cells=("${cells[@]:0:16}")
montage "${cells[@]}" -resize '1024x1024^' -gravity center -extent 1024x1024 \
  -tile 4x4 -geometry +0+0 -type TrueColor -depth 8 "$out/mosaic.ppm"
opj_compress -i "$out/mosaic.ppm" -o "$out/lossless.j2k" >/dev/null
opj_compress -i "$out/mosaic.ppm" -o "$out/lossy.j2k" -I -r 20 >/dev/null
convert "$data/photos/astronaut.png" -resize '2000x2000!' -type TrueColor -depth 8 \
  "$out/photo.ppm"
opj_compress -i "$out/photo.ppm" -o "$out/photo_lossless.j2k" >/dev/null
opj_compress -i "$out/photo.ppm" -o "$out/photo_lossy.j2k" -I -r 20 >/dev/null
for t in 256 64 32; do
  opj_compress -i "$out/photo.ppm" -o "$out/photo_lossless_t$t.j2k" -t "$t,$t" >/dev/null
done
opj_compress -i "$out/photo.ppm" -o "$out/photo_lossy_t64.j2k" -I -r 20 -t 64,64 >/dev/null
opj_compress -i "$out/photo.ppm" -o "$out/photo_lossless_t64_tlm.j2k" -t 64,64 -TLM >/dev/null
opj_compress -i "$out/photo.ppm" -o "$out/photo_lossy_t64_tlm.j2k" -I -r 20 -t 64,64 -TLM \
  >/dev/null
ls -l "$out"
