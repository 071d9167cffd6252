// The tests' reference: images decoded by libjxl used directly.
#ifndef QVJXL_JXL_REFERENCE_H
#define QVJXL_JXL_REFERENCE_H

#include <stdint.h>

#include <vector>

struct ReferenceImage {
    uint32_t width = 0;
    uint32_t height = 0;
    bool has_alpha = false;
    std::vector<uint8_t> rgba;  // 8-bit R, G, B, A, rows without gaps
};

// Decodes the first frame of a JPEG XL image; false if libjxl cannot.
bool DecodeReference(const std::vector<uint8_t>& data, ReferenceImage* out);

#endif
