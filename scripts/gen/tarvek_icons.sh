#!/usr/bin/env bash
# Draws Tarvek's icons with ImageMagick and packs them with icotool into a
# folder (32-bit images on transparency, no time chunks):
#  - tarvek.ico: the program's icon, a white envelope with a green arrow
#    leaving it, at 16, 20 and 32 pixels;
#  - frame1.ico ... frame5.ico: the five frames of the sending animation, the
#    envelope with the arrow a step further right in each, at 64 and 80 pixels.
# Every size is reduced from one large drawing.
# Usage: tarvek_icons.sh OUTPUT_FOLDER
set -euo pipefail
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
png=(+set date:create +set date:modify -define png:exclude-chunks=date,time,bKGD)

# The program's icon, drawn at 160 x 160.
convert -size 160x160 xc:none \
  -fill '#2E75B6' -stroke none -draw 'roundrectangle 4,4 155,155 28,28' \
  -fill white -stroke '#1F4E79' -strokewidth 6 -draw 'rectangle 22,44 118,116' \
  -fill none -draw 'polyline 22,44 70,86 118,44' \
  -fill '#70AD47' -stroke '#375623' -strokewidth 5 \
  -draw 'polygon 96,92 126,92 126,72 152,104 126,136 126,116 96,116' \
  "${png[@]}" "PNG32:$tmp/main.png"
sizes=()
for s in 16 20 32; do
  convert "$tmp/main.png" -filter Triangle -resize ${s}x${s} "${png[@]}" "PNG32:$tmp/main_$s.png"
  sizes+=("$tmp/main_$s.png")
done
icotool -c -b 32 -o "$out/tarvek.ico" "${sizes[@]}"

# The animation frames, drawn at 320 x 320.
for i in 1 2 3 4 5; do
  x=$((116 + 20 * (i - 1)))
  convert -size 320x320 xc:none \
    -fill white -stroke '#1F4E79' -strokewidth 10 -draw 'rectangle 20,90 200,230' \
    -fill none -draw 'polyline 20,90 110,170 200,90' \
    -fill '#70AD47' -stroke '#375623' -strokewidth 8 \
    -draw "polygon $x,180 $((x + 60)),180 $((x + 60)),140 $((x + 120)),200 $((x + 60)),260 $((x + 60)),220 $x,220" \
    "${png[@]}" "PNG32:$tmp/frame$i.png"
  for s in 64 80; do
    convert "$tmp/frame$i.png" -filter Triangle -resize ${s}x${s} "${png[@]}" "PNG32:$tmp/frame${i}_$s.png"
  done
  icotool -c -b 32 -o "$out/frame$i.ico" "$tmp/frame${i}_64.png" "$tmp/frame${i}_80.png"
done
