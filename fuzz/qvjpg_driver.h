// QVJPG as a host drives it: init once, then for up to four images a load
// and a decoding call on the same decompressor, so that what one image
// leaves behind meets the next; release at the end.
//
// Tail, read backwards from the last byte: the number of images (1-4), then
// for each a kind byte (which calls), the vector flag, the stride form and a
// length (0: the whole media; else the media cut to that many bytes).
#ifndef QV_FUZZ_QVJPG_DRIVER_H
#define QV_FUZZ_QVJPG_DRIVER_H

#include "fuzz_support.h"
#include "qvjpg.h"

namespace qvfuzz {

struct QvjpgApi {
    QvjpgInitFn init;
    QvjpgLoadFn load;
    QvjpgDecodeFn decode;
    QvjpgDecodeFn decode_alpha;
    QvjpgReleaseFn release;
};

namespace qvjpg_detail {

const uint8_t kHostByte = 0x33;       // what the host's buffer holds before a decoding call
const int64_t kMaxPixels = 1 << 18;   // larger images the host does not decode here

// The host's pixel rows: top-down, bottom-up (pointer to the last row in
// memory, negative stride) or with 12 spare bytes after each row.
class Picture {
public:
    Picture(int32_t width, int32_t height, uint8_t form)
        : width_(width), height_(height), buffer_(malloc, free) {
        row_ = width * 4 + (form % 3 == 2 ? 12 : 0);
        uint8_t* block = buffer_.Allocate((size_t)row_ * height);
        memset(block, kHostByte, (size_t)row_ * height);
        bottom_up_ = form % 3 == 1;
        first_ = bottom_up_ ? block + (size_t)row_ * (height - 1) : block;
    }
    Pixel32* first() const { return reinterpret_cast<Pixel32*>(first_); }
    int32_t stride() const { return bottom_up_ ? -row_ : row_; }
    const uint8_t* Row(int32_t y) const { return first_ + (ptrdiff_t)stride() * y; }

    // Guard bytes and row padding untouched; each pixel byte that the call
    // may not write still the host's, each it must write as `check` wants.
    template <class F> void Check(F check) const {
        QV_FUZZ_CHECK(buffer_.Intact());
        for (int32_t y = 0; y < height_; ++y) {
            const uint8_t* row = Row(y);
            for (int32_t x = 0; x < width_; ++x) check(row + 4 * x);
            for (int32_t i = width_ * 4; i < row_; ++i) QV_FUZZ_CHECK(row[i] == kHostByte);
        }
    }

private:
    int32_t width_, height_, row_;
    bool bottom_up_;
    uint8_t* first_;
    GuardedBuffer buffer_;
};

}  // namespace qvjpg_detail

inline void DriveQvjpg(const QvjpgApi& api, const uint8_t* data, size_t size) {
    using namespace qvjpg_detail;
    TailReader tail(data, size);
    struct Image { uint8_t kind, vector, form; uint16_t length; };
    std::vector<Image> images(1 + tail.U8() % 4);
    for (Image& image : images) {
        image.kind = tail.U8();
        image.vector = tail.U8();
        image.form = tail.U8();
        image.length = tail.U16();
    }
    const std::vector<uint8_t> media = tail.Rest();

    QV_FUZZ_CHECK(api.init() == 0);
    bool start = true;  // the decompressor waits for a load: no image loaded, none stopped midway
    for (const Image& image : images) {
        std::vector<uint8_t> bytes = media;
        if (image.length && image.length < bytes.size()) bytes.resize(image.length);
        const Media jpeg(bytes);

        if ((image.kind & 0x80) && start) {
            // A decoding call with no image loaded writes nothing.
            Picture none(2, 2, 0);
            QV_FUZZ_CHECK(api.decode(none.first(), none.stride(), image.vector) == -1);
            none.Check([](const uint8_t* p) { QV_FUZZ_CHECK(p[0] == kHostByte && p[3] == kHostByte); });
        }
        int32_t width = -7, height = -7;
        const int32_t loaded = api.load(jpeg.data(), (int32_t)jpeg.size(), &width, &height);
        QV_FUZZ_CHECK(loaded == 0 || loaded == -1);
        start = loaded != 0;
        if (loaded != 0) {
            QV_FUZZ_CHECK(width == -7 && height == -7);
            continue;
        }
        QV_FUZZ_CHECK(width > 0 && height > 0 && width <= 65500 && height <= 65500);
        if ((int64_t)width * height > kMaxPixels) continue;  // the next load finds it loaded

        Picture picture(width, height, image.form);
        switch (image.kind % 4) {
            case 0: {
                const int32_t r = api.decode(picture.first(), picture.stride(), image.vector);
                QV_FUZZ_CHECK(r == 0 || r == -1);
                start = r == 0;
                // colour and grey pixels are opaque; rows not reached stay the host's
                if (r == 0) picture.Check([](const uint8_t* p) { QV_FUZZ_CHECK(p[3] == 255); });
                else picture.Check([](const uint8_t* p) { QV_FUZZ_CHECK(p[3] == 255 || p[3] == kHostByte); });
                break;
            }
            case 1:
            case 2: {
                const int32_t r = api.decode_alpha(picture.first(), picture.stride(), image.vector);
                QV_FUZZ_CHECK(r == 0 || r == -1);
                start = r == 0;
                picture.Check([](const uint8_t* p) {
                    QV_FUZZ_CHECK(p[0] == kHostByte && p[1] == kHostByte && p[2] == kHostByte);
                });
                // after a refused colour image the same image may be decoded in
                // colour (the host cannot tell that refusal from damaged grey
                // data, after which the call must fail without harm)
                if (r == -1 && image.kind % 4 == 2) {
                    const int32_t c = api.decode(picture.first(), picture.stride(), image.vector);
                    QV_FUZZ_CHECK(c == 0 || c == -1);
                    start = c == 0;
                    picture.Check([](const uint8_t*) {});
                }
                break;
            }
            default: break;  // no decoding call: the next load finds the image loaded
        }
    }
    QV_FUZZ_CHECK(api.release() == 0);
}

}  // namespace qvfuzz

#endif
