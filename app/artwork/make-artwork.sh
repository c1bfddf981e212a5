#!/usr/bin/env bash
# Draws the program's bitmap pictures with ImageMagick. The window draws its other pictures from
# the SVG files beside these, at the screen's density. The pause button shows pause.png and
# resume.png, the window's icon is zeltosonaro.png, and mic.png is the source of the program's
# icons. The PNGs are kept in the repository; run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")"

# Microphone on a stand, 129 x 127, transparent.
convert -size 129x127 xc:none \
    -fill none -stroke '#4a5560' -strokewidth 6 -draw "arc 34,30 94,90 0,180" \
    -stroke none -fill '#4a5560' -draw "rectangle 61,88 67,108" \
    -draw "roundrectangle 38,106 90,116 5,5" \
    -fill '#2f3a44' -draw "roundrectangle 45,8 83,78 19,19" \
    -fill '#6f8090' -draw "roundrectangle 49,12 79,74 15,15" \
    -stroke '#2f3a44' -strokewidth 2 \
    -draw "line 52,24 76,24" -draw "line 50,32 78,32" -draw "line 50,40 78,40" \
    -draw "line 50,48 78,48" -draw "line 50,56 78,56" -draw "line 52,64 76,64" \
    -stroke none -fill '#ffffff80' -draw "roundrectangle 54,16 60,40 3,3" \
    -fill '#d8262680' -draw "circle 64,96 64,93" \
    mic.png

# Pause button pictures, 32 x 32.
convert -size 32x32 xc:none -fill '#263238' -draw "roundrectangle 7,5 14,27 2,2" \
    -draw "roundrectangle 18,5 25,27 2,2" -fill '#546e7a' -draw "rectangle 9,7 12,25" \
    -draw "rectangle 20,7 23,25" pause.png
convert -size 32x32 xc:none -fill '#b71c1c' -draw "polygon 8,4 28,16 8,28" \
    -fill '#ef5350' -draw "polygon 11,9 23,16 11,23" resume.png

# Program icon, 128 x 128: the microphone on a round badge.
convert -size 128x128 xc:none -fill '#c0392b' -draw "circle 64,64 64,2" \
    -fill '#ffffff' -draw "circle 64,64 64,8" \
    \( mic.png -resize 100x100 \) -gravity center -composite zeltosonaro.png
