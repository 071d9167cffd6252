// Shared by the QVJXL tests: the five exports as one table, the host's rows
// with guard bytes, and the comparison with libjxl used directly.
#ifndef QVJXL_TEST_SUPPORT_H
#define QVJXL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "jxl_reference.h"
#include "plugin_test.h"
#include "qvjxl.h"

struct QvjxlApi {
    QvjxlDllVerFn dllver;
    QvjxlLoadFn load;
    QvjxlDecodeFn decode;
    QvjxlReservedFn reserved;
    QvjxlReleaseFn release;
};

// What QVJXL_LOAD reported; outputs start as garbage to see them written.
struct Loaded {
    int32_t result = -1;
    uint32_t width = 0xDEADBEEF;
    uint32_t height = 0xDEADBEEF;
    uint8_t opaque = 0xEE;
};

inline Loaded LoadBytes(const QvjxlApi& api, const std::vector<uint8_t>& data) {
    Loaded l;
    l.result = api.load(data.data(), (uint32_t)data.size(), &l.width, &l.height, &l.opaque);
    return l;
}

// Host rows of `width` pixels with padding after each row and guards around
// them, every byte 0xCD until the plug-in writes it. A bottom-up buffer is
// handed over as its last row in memory and a negative stride.
class HostRows {
public:
    static constexpr uint8_t kFill = 0xCD;
    static constexpr size_t kGuard = 64;

    HostRows(uint32_t width, int32_t rows, bool bottom_up = false, uint32_t pad = 12)
        : rows_(rows > 0 ? rows : 1), row_bytes_(width * 4 + pad),
          bytes_(kGuard * 2 + (size_t)rows_ * row_bytes_, kFill) {
        top_ = kGuard + (bottom_up ? (size_t)(rows_ - 1) * row_bytes_ : 0);
        stride_ = bottom_up ? -(int32_t)row_bytes_ : (int32_t)row_bytes_;
    }

    Pixel32* dest() { return reinterpret_cast<Pixel32*>(&bytes_[top_]); }
    int32_t stride() const { return stride_; }
    // Offset in the buffer of pixel x of image row y.
    size_t Offset(uint32_t x, int32_t y) const { return top_ + (ptrdiff_t)y * stride_ + x * 4; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    bool Untouched() const {
        for (uint8_t b : bytes_)
            if (b != kFill) return false;
        return true;
    }

private:
    int32_t rows_;
    uint32_t row_bytes_;
    std::vector<uint8_t> bytes_;
    size_t top_;
    int32_t stride_;
};

// The first `rows` rows of `host` hold `ref` as B, G, R, A (each byte within
// `tolerance`), and no other byte of the buffer was written.
inline void ExpectRows(const HostRows& host, const ReferenceImage& ref, int32_t rows, int tolerance = 0) {
    std::vector<uint8_t> expected(host.bytes().size(), HostRows::kFill);
    std::vector<uint8_t> tol(expected.size(), 0);
    for (int32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < ref.width; ++x) {
            const uint8_t* src = &ref.rgba[((size_t)y * ref.width + x) * 4];
            const size_t at = host.Offset(x, y);
            const uint8_t bgra[4] = {src[2], src[1], src[0], src[3]};
            for (int i = 0; i < 4; ++i) {
                expected[at + i] = bgra[i];
                tol[at + i] = (uint8_t)tolerance;
            }
        }
    size_t bad = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (abs((int)host.bytes()[i] - (int)expected[i]) <= tol[i]) continue;
        if (++bad <= 5)
            ADD_FAILURE() << "byte " << i << ": " << (int)host.bytes()[i] << ", expected "
                          << (int)expected[i];
    }
    EXPECT_EQ(bad, 0u);
}

inline ReferenceImage Reference(const std::vector<uint8_t>& data) {
    ReferenceImage ref;
    EXPECT_TRUE(DecodeReference(data, &ref));
    return ref;
}

#endif
