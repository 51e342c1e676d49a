#!/usr/bin/env bash
# Draws the link cursor of the platform's winhlp32.exe: a 32x32 pointing
# hand (white with a black outline, on transparency) with ImageMagick, packed
# as a cursor with icotool, hot spot at the fingertip (9, 1).
# Usage: hand_cursor.sh OUTPUT.cur
set -euo pipefail
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 32x32 xc:none -fill white -stroke black -strokewidth 1 \
  -draw "roundrectangle 7,0 11,16 2,2" \
  -draw "roundrectangle 11,8 15,18 2,2" \
  -draw "roundrectangle 15,9 19,19 2,2" \
  -draw "roundrectangle 19,10 23,20 2,2" \
  -draw "polygon 7,14 2,11 1,13 7,24 9,30 23,30 24,20 23,16 7,16" \
  -define png:exclude-chunks=date,time "$tmp/hand.png"
icotool -c --cursor -b 32 -X 9 -Y 1 -o "$out" "$tmp/hand.png"
