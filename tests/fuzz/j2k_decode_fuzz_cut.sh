#!/bin/bash
# j2k_decode_fuzz_cut.sh DATA OUT: scripts/test.sh runs it before the
# target; the seeds it makes go to OUT (DATA is not read).
# The made seeds in corpus/j2k_decode_fuzz all start with the byte 8
# (synthesis flags 0), and the shared samples start with their own first
# byte (flags 0 too): this makes a copy of every made seed under the other
# synthesis flags (32-bit samples, 16-bit samples preferred, the colour
# transform ignored, and their mixes), so that the 32-bit line paths of
# small images are seeded, not only those of the large high-depth samples.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$2
mkdir -p "$out"
for f in "$here"/corpus/j2k_decode_fuzz/*.bin; do
  for flags in 1 2 4 5 6; do
    { printf "\\$(printf %03o "$flags")"; tail -c +2 "$f"; } >"$out/$(basename "$f" .bin)_flags$flags.bin"
  done
done
