#!/usr/bin/env bash
# The README's run command until the host program exists: makes a sample
# image with a script of the project's own, decodes it through the codec
# modules with the image tool (imgconv), and writes it back as PAM and PNG.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
tool="$build/tools/imgconv/imgconv"
out="$build/run-main"
mkdir -p "$out"

python3 "$root/scripts/gen/sample_png.py" "$out/sample.png"
echo "Made $out/sample.png (320x200 RGBA, by scripts/gen/sample_png.py)."
"$tool" "$out/sample.png" "$out/sample.pam"
echo "Decoded it through the PNG module into a 32-bit ARGB bitmap (screen gamma 2.2)"
echo "and wrote it as $out/sample.pam (PAM, RGB_ALPHA)."
"$tool" "$out/sample.png" "$out/sample-reencoded.png"
echo "Encoded the bitmap again with the PNG encoder: $out/sample-reencoded.png"
echo "(with the encoder's white background chunk, so readers that honour it show"
echo "the translucent disc over white)."
"$tool" "$out/sample-reencoded.png" "$out/sample-reencoded.pam"
echo "Decoded that file as well: $out/sample-reencoded.pam (PAM, RGB over white)."
