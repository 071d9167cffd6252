// Packing of library scanlines into Pixel32 rows.
#include "qvjpg_internal.h"

// Each pixel takes three samples, in R, G, B order, and gets alpha 255.
void Jpeg_PackRgbSingle(const JSAMPLE* samples, Pixel32* row, JDIMENSION width) {
    for (JDIMENSION x = 0; x < width; x++, samples += 3)
        row[x] = MakePixel32(samples[0], samples[1], samples[2], 255);
}

// Works only when the width is a multiple of 4: with width 6, the second step would write row[6]
// and row[7], past the end of the row.
void Jpeg_PackRgbUnrolled(const JSAMPLE* samples, Pixel32* row, JDIMENSION width) {
    for (JDIMENSION x = 0; x < width; x += 4, samples += 12) {
        row[x] = MakePixel32(samples[0], samples[1], samples[2], 255);
        row[x + 1] = MakePixel32(samples[3], samples[4], samples[5], 255);
        row[x + 2] = MakePixel32(samples[6], samples[7], samples[8], 255);
        row[x + 3] = MakePixel32(samples[9], samples[10], samples[11], 255);
    }
}

void Jpeg_PackGrey(const JSAMPLE* samples, Pixel32* row, JDIMENSION width) {
    for (JDIMENSION x = 0; x < width; x++) row[x] = MakePixel32(samples[x], samples[x], samples[x], 255);
}

// Byte 3 of each 4-byte pixel is its alpha byte; bytes 0 to 2 are left as they are.
void Jpeg_PackAlpha(const JSAMPLE* samples, Pixel32* row, JDIMENSION width) {
    uint8_t* bytes = (uint8_t*)row;
    for (JDIMENSION x = 0; x < width; x++) bytes[4 * x + 3] = samples[x];
}
