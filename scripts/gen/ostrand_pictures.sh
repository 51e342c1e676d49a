#!/usr/bin/env bash
# Draws Ostrand's pictures with ImageMagick into a folder:
#  - banner_ID.png: one opaque 600 x 112 banner per row of the language
#    resource table, "Ostrand" and the row's language in DejaVu Sans on a
#    gradient (no time or background chunks);
#  - banner_ID_rtl.png: the banner a window laid out right to left shows
#    for banner ID (only 1111, the one such a window can show): the same
#    picture with each line of text placed where the other puts it
#    mirrored, its ink as far from the right edge as the other's is from
#    the left (the letters themselves not mirrored), so that the title
#    stays clear of the logo, which that layout puts at the left;
#  - colour_surface.bmp: the colour button's 24-bpp surface (200 x 60);
#  - logo.bmp: the 32 x 32 logo (24 bpp).
# Usage: ostrand_pictures.sh OUTPUT_FOLDER
set -euo pipefail
out=$1
mkdir -p "$out"
font=$(fc-match -f '%{file}' 'DejaVu Sans:style=Book')
bold=$(fc-match -f '%{file}' 'DejaVu Sans:style=Bold')
png=(-define png:exclude-chunks=date,time,bKGD -alpha off)
# A banner: the title and the language from the x offsets given.
draw_banner() {  # file, title x, language x, language, gradient start, gradient end
  convert -size 600x112 "gradient:$5-$6" -rotate 0 \
    -font "$bold" -pointsize 40 -fill white -annotate "+$2+58" 'Ostrand' \
    -font "$font" -pointsize 22 -fill '#F0F0F0' -annotate "+$3+92" "$4" \
    "${png[@]}" "PNG24:$out/$1"
}
banner() {  # id, language, gradient start, gradient end
  draw_banner "banner_$1.png" 24 26 "$2" "$3" "$4"
}
# The x offset that puts a line's ink mirrored: the line drawn at +X+Y
# alone gives its ink's box (WxH+left+top); drawn at X + 600 - 2 left - W,
# its ink lies as far from the right edge as it lay from the left.
mirrored_x() {  # font, point size, x, y, text
  local box w left
  box=$(convert -size 600x112 xc:none -font "$1" -pointsize "$2" -fill white \
    -annotate "+$3+$4" "$5" -format '%@' info:)
  w=${box%%x*}
  left=${box#*+}
  left=${left%%+*}
  echo $(($3 + 600 - 2 * left - w))
}
banner_rtl() {  # id, language, gradient start, gradient end
  local title language
  title=$(mirrored_x "$bold" 40 24 58 'Ostrand')
  language=$(mirrored_x "$font" 22 26 92 "$2")
  draw_banner "banner_$1_rtl.png" "$title" "$language" "$2" "$3" "$4"
}
banner 1111 English '#1F4E79' '#5B9BD5'
banner 1112 Chinese-Simplified '#7B2C2C' '#D9534F'
banner 1113 German '#2E4A2E' '#6AA84F'
banner 1114 'Spanish_Latin American' '#7A4B00' '#F0AD4E'
banner 1115 French '#20305F' '#6F8FD8'
banner 1116 'Hong Kong' '#5B2C6F' '#AF7AC5'
banner 1117 Italian '#1E5E4E' '#48C9B0'
banner 1118 Japanese '#6E1E3A' '#E0607E'
banner 1119 Korean '#24425E' '#5DADE2'
banner 1120 Dutch '#7A3E00' '#F39C12'
banner 1121 Portuguese_Brazilian '#1D5C2E' '#58D68D'
banner 1122 Russian '#3B3B6D' '#8E8EDB'
banner 1123 Chinese-Traditional '#6B2D0F' '#DC7633'
banner 1480 Polish '#5E1F1F' '#CD6155'
banner_rtl 1111 English '#1F4E79' '#5B9BD5'
convert -size 200x60 'gradient:#F4DAF4-#E8C8E8' -type truecolor "BMP3:$out/colour_surface.bmp"
convert -size 32x32 xc:'#1F4E79' -fill '#5B9BD5' -draw 'circle 16,16 16,4' \
  -fill white -draw 'rectangle 13,8 19,24' -type truecolor "BMP3:$out/logo.bmp"
