// QVJXL as a host drives it on one thread: load, then decode with the rows
// and stride taken from the input, or release without decoding.
//
// Tail, read backwards from the last byte: a kind byte (decode; release
// without decode; decode twice; decode then release), a rows byte (the
// height, more, 0, negative or a part of the height) and the stride form.
#ifndef QV_FUZZ_QVJXL_DRIVER_H
#define QV_FUZZ_QVJXL_DRIVER_H

#include "fuzz_support.h"
#include "qvjxl.h"

namespace qvfuzz {

struct QvjxlApi {
    QvjxlLoadFn load;
    QvjxlDecodeFn decode;
    QvjxlReleaseFn release;
};

const int64_t kQvjxlMaxPixels = 1 << 20;  // larger images the host releases undecoded here
const uint8_t kQvjxlHostByte = 0x5C;

inline void DriveQvjxl(const QvjxlApi& api, const uint8_t* data, size_t size) {
    TailReader tail(data, size);
    const uint8_t kind = tail.U8();
    const uint8_t rows_choice = tail.U8();
    const uint8_t form = tail.U8();
    const Media image(tail.Rest());

    uint32_t width = 7, height = 7;
    uint8_t opaque = 7;
    const int32_t loaded = api.load(image.data(), (uint32_t)image.size(), &width, &height, &opaque);
    QV_FUZZ_CHECK(loaded == QVJXL_OK || loaded == QVJXL_BAD_IMAGE || loaded == QVJXL_TOO_LARGE);
    if (loaded != QVJXL_OK) {
        QV_FUZZ_CHECK(width == 0 && height == 0 && opaque == 0);
        QV_FUZZ_CHECK(api.release() == 0);
        return;
    }
    QV_FUZZ_CHECK(width >= 1 && height >= 1 && width <= QVJXL_MAX_SIDE && height <= QVJXL_MAX_SIDE);
    QV_FUZZ_CHECK(opaque == 0 || opaque == 1);
    if (kind % 4 == 1 || (int64_t)width * height > kQvjxlMaxPixels) {
        QV_FUZZ_CHECK(api.release() == 0);
        return;
    }

    int32_t max_rows;
    switch (rows_choice % 5) {
        case 0: max_rows = (int32_t)height; break;
        case 1: max_rows = (int32_t)height + 5; break;
        case 2: max_rows = 0; break;
        case 3: max_rows = -3; break;
        default: max_rows = (int32_t)(rows_choice % (height + 1)); break;
    }
    const int32_t rows = max_rows < (int32_t)height ? (max_rows > 0 ? max_rows : 0) : (int32_t)height;
    const int32_t row_bytes = (int32_t)width * 4 + (form % 3 == 2 ? 8 : 0);
    GuardedBuffer buffer(malloc, free);
    uint8_t* block = buffer.Allocate((size_t)row_bytes * (rows ? rows : 1));
    memset(block, kQvjxlHostByte, buffer.size());
    const bool bottom_up = form % 3 == 1;
    uint8_t* first = bottom_up && rows ? block + (size_t)row_bytes * (rows - 1) : block;
    const int32_t stride = bottom_up ? -row_bytes : row_bytes;

    const int32_t decoded = api.decode(reinterpret_cast<Pixel32*>(first), max_rows, stride);
    QV_FUZZ_CHECK(decoded == QVJXL_OK || decoded == QVJXL_NO_BUFFER || decoded == QVJXL_BUFFER_REFUSED ||
                  decoded == QVJXL_INCOMPLETE);
    QV_FUZZ_CHECK(buffer.Intact());
    for (size_t i = 0; i < buffer.size(); ++i) {
        // the host's bytes are written only on success, and never the row padding
        const bool padding = (i % (size_t)row_bytes) >= width * 4;
        if (decoded != QVJXL_OK || padding) QV_FUZZ_CHECK(block[i] == kQvjxlHostByte);
    }
    if (decoded == QVJXL_OK) {
        QV_FUZZ_CHECK(api.decode(reinterpret_cast<Pixel32*>(first), max_rows, stride) == QVJXL_NO_IMAGE);
    } else if (kind % 4 == 2) {
        // outside the host's calling order, which releases such an image
        const int32_t again = api.decode(reinterpret_cast<Pixel32*>(first), max_rows, stride);
        QV_FUZZ_CHECK(again >= QVJXL_OK && again <= QVJXL_INCOMPLETE);
        QV_FUZZ_CHECK(buffer.Intact());
    }
    QV_FUZZ_CHECK(api.release() == 0);
}

}  // namespace qvfuzz

#endif
