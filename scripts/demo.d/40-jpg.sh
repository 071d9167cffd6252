# QVJPG: a JPEG picture, with a greyscale JPEG as its alpha, to a 32-bit BMP.
run jpg "$(path "$samples/qvjpg_rose.jpg")" "$(path "$out/qvjpg_rose.bmp")"
run jpg "$(path "$samples/qvjpg_rose.jpg")" "$(path "$out/qvjpg_rose_alpha.bmp")" "$(path "$samples/qvjpg_mask.jpg")"
