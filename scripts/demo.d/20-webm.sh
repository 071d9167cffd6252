# A WebM clip through QVWEBM: every third picture as a BMP file.
mkdir -p "$out/webm"
run webm "$(path "$samples/qvwebm_sample.webm")" "$(path "$out/webm")" 3
