#!/usr/bin/env bash
# Remakes the seeds of tests/fuzz/font_face_fuzz: small subsets of DejaVu Sans
# (TrueType) and Nimbus Sans (CFF OpenType), a two-font collection of them,
# the bare CFF table of the Nimbus subset, and subsets of the sans
# multiple-master fallback and of one of its masters (a plain Type 1 font).
# Needs fonttools (pyftsubset), python3-fonttools, fonts-dejavu-core and
# fonts-urw-base35.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/tests/fuzz/corpus/font_face_fuzz"
py=/usr/bin/python3
command -v pyftsubset >/dev/null || { echo "needs pyftsubset (Debian package fonttools)" >&2; exit 1; }
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pyftsubset /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf --text="Ag&o " \
  --output-file="$out/dejavu_subset.ttf" --no-hinting --drop-tables+=GPOS,GSUB,GDEF,kern
pyftsubset /usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf --text="Ag&o " \
  --output-file="$out/nimbus_subset.otf" --drop-tables+=GPOS,GSUB,GDEF
"$py" - "$out" <<'PY'
import sys
from fontTools.ttLib import TTFont, TTCollection
out = sys.argv[1]
c = TTCollection()
c.fonts = [TTFont(out + "/dejavu_subset.ttf"), TTFont(out + "/nimbus_subset.otf")]
c.save(out + "/two_fonts.ttc")
f = TTFont(out + "/nimbus_subset.otf")
open(out + "/nimbus_subset.cff", "wb").write(f.reader["CFF "])
PY
# The sans multiple-master fallback and its first master as a plain Type 1
# font, both cut to a few glyphs.
"$py" - "$root/scripts/gen" "$out" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import mm_fonts
font = mm_fonts.build(mm_fonts.FONTS[1], "/usr/share/fonts/opentype/urw-base35", "Ag&o xHO")
open(sys.argv[2] + "/sans_mm_subset.pfb", "wb").write(font.pfb)
open(sys.argv[2] + "/sans_master_subset.pfb", "wb").write(font.masters[1])
PY
ls -l "$out"
