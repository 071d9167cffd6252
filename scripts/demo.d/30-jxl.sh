# QVJXL: a JPEG XL picture from memory to a 32-bit BMP.
run jxl "$(path "$samples/qvjxl_rose.jxl")" "$(path "$out/qvjxl_rose.bmp")"
