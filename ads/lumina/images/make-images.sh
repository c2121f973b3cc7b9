#!/usr/bin/env bash
# Draws the ad library's built-in interface images with ImageMagick. Run by
# hand when an image changes; embed.py then turns them into program constants.
set -euo pipefail
cd "$(dirname "$0")"
c() { convert -font DejaVu-Sans-Bold "$@"; }
arrow() {  # name width height colour direction
  local w=$2 h=$3 col=$4 pts
  if [ "$5" = left ]; then pts="$((w-4)),3 3,$((h/2)) $((w-4)),$((h-3))"; else pts="3,3 $((w-4)),$((h/2)) 3,$((h-3))"; fi
  c -size "${w}x${h}" xc:none -fill "$col" -draw "polygon $pts" -strip "PNG32:$1"
}
arrow back.png 20 20 white left
arrow back_disabled.png 20 20 '#8a8a8a' left
arrow back_iPad.png 17 20 white left
arrow back_disabled_iPad.png 17 20 '#8a8a8a' left
arrow forward.png 20 20 white right
arrow forward_disabled.png 20 20 '#8a8a8a' right
arrow forward_iPad.png 17 20 white right
arrow forward_disabled_iPad.png 17 20 '#8a8a8a' right
cross() {  # name size
  local s=$2
  c -size "${s}x${s}" xc:none -stroke white -strokewidth 3 -draw "line 4,4 $((s-5)),$((s-5))" \
    -draw "line $((s-5)),4 4,$((s-5))" -strip "PNG32:$1"
}
cross close.png 20
cross close_iPad.png 19
c -size 1x30 gradient:'#6d6d6d-#262626' -strip PNG32:toolbar_slice.png
c -size 1x49 gradient:'#6d6d6d-#262626' -strip PNG32:toolbar_slice_iPad.png
c -size 52x52 xc:none -fill '#000000c0' -stroke white -strokewidth 3 -draw "circle 26,26 26,4" \
  -strokewidth 4 -draw "line 18,18 34,34" -draw "line 34,18 18,34" -strip PNG32:closebtn.png
tab() {  # name width height label
  c -size "$3x$2" xc:none -fill '#1d1d1dd8' -draw "roundrectangle 0,0 $(($3-1)),$(($2-1)) 8,8" \
    -fill white -pointsize 18 -gravity center -annotate 0 "$4" -rotate 90 -strip "PNG32:$1"
}
tab More.png 36 110 More
tab Skip.png 36 130 Skip
c -size 499x41 xc:'#00000099' -fill white -pointsize 20 -gravity east -annotate +12+0 'Ads by Lumina' \
  -strip PNG32:AdsByLuminaOverlay.png
c -size 125x48 xc:none -fill '#f2a900' -draw "circle 24,24 24,6" -fill '#303030' -pointsize 22 \
  -gravity west -annotate +48+0 Lumina -strip PNG32:ml_logo_a.png
c -size 125x48 xc:none -fill '#f2a900' -draw "circle 24,24 24,6" -fill white -pointsize 22 \
  -gravity west -annotate +48+0 Lumina -strip PNG32:ml_logo_b.png
c -size 480x106 gradient:'#2b5f8a-#0d1f2e' -quality 80 -strip bg_a.jpg
c -size 480x106 gradient:'#8a2b2b-#2e0d0d' -quality 80 -strip bg_b.jpg
c -size 480x106 gradient:'#2b8a4a-#0d2e17' -quality 80 -strip bg_c.jpg
