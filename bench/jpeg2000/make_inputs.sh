#!/usr/bin/env bash
# Makes the decode benchmark's inputs in build/bench-data/: mosaic.ppm, a
# 4096 x 4096 8-bit RGB montage of 1024 x 1024 cells (the photos of the
# shared data in name order, then the first six again), and two code-streams
# of it made by opj_compress with its defaults: lossless.j2k (5/3, colour
# transform, 6 resolutions, 64 x 64 blocks, one layer) and lossy.j2k (the
# same with -I -r 20).  Needs ImageMagick and libopenjp2-tools.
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
ls -l "$out"
