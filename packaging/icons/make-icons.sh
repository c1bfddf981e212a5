#!/usr/bin/env bash
# Draws the program's icon for the hicolor theme at 48, 64, 128 and 256 px from the microphone
# picture in app/artwork, with the same badge as app/artwork/zeltosonaro.png. The PNGs are kept
# in the repository; run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")"
mic=../../app/artwork/mic.png
id=it.zelto.ZeltoSonaro

for size in 48 64 128 256; do
    # The badge is drawn at each size rather than scaled, so small icons keep crisp edges.
    ring=$((size * 62 / 128))
    inner=$((size * 56 / 128))
    half=$((size / 2))
    micsize=$((size * 100 / 128))
    mkdir -p "${size}x${size}"
    convert -size "${size}x${size}" xc:none \
        -fill '#c0392b' -draw "circle $half,$half $half,$((half - ring))" \
        -fill '#ffffff' -draw "circle $half,$half $half,$((half - inner))" \
        \( "$mic" -filter Lanczos -resize "${micsize}x${micsize}" \) -gravity center -composite \
        -depth 8 -strip "png32:${size}x${size}/$id.png"
done
