#!/usr/bin/env bash
# Remakes the seeds of tests/fuzz/font_face_fuzz: small subsets of DejaVu Sans
# (TrueType) and Nimbus Sans (CFF OpenType), a two-font collection of them,
# the bare CFF table of the Nimbus subset, and the sans Type 1 fallback as the
# built-in fonts script serves it. Needs fonttools (pyftsubset), and
# fonts-dejavu-core and fonts-urw-base35.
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
"$py" "$root/scripts/gen/builtin_fonts.py" "$tmp/fonts.cpp" --write-pfb 15 "$out/sans_fallback.pfb"
ls -l "$out"
