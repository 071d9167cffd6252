// QVWEBM as a host drives it: the media written to a file, open, decode to
// the end (or a bounded number of pictures) into a buffer of the reported
// size, position and duration along the way, release.
//
// Tail, read backwards from the last byte: the most pictures to decode
// (1-32) and a flags byte (bit 0: size pointers null; bit 1: a decode with a
// null destination first).
#ifndef QV_FUZZ_QVWEBM_DRIVER_H
#define QV_FUZZ_QVWEBM_DRIVER_H

#include <stdio.h>

#include <string>

#include "fuzz_support.h"
#include "qvwebm.h"

namespace qvfuzz {

typedef int32_t(WINAPI* QvwebmOpenFn)(const char*, uint32_t, uint32_t, int32_t*, int32_t*, uint32_t);
typedef int32_t(WINAPI* QvwebmDecodeFn)(Pixel32*, uint32_t, uint32_t);
typedef int64_t(WINAPI* QvwebmTimeFn)(void);
typedef int32_t(WINAPI* QvwebmReleaseFn)(void);

struct QvwebmApi {
    QvwebmOpenFn open;
    QvwebmDecodeFn decode;
    QvwebmTimeFn getpos;
    QvwebmTimeFn getduration;
    QvwebmReleaseFn release;
};

const int64_t kQvwebmMaxPixels = 1 << 20;  // larger pictures the host does not decode here

// `path`: a file of the caller's own that the media is written to.
inline void DriveQvwebm(const QvwebmApi& api, const std::string& path, const uint8_t* data, size_t size) {
    TailReader tail(data, size);
    const int pictures = 1 + tail.U8() % 32;
    const uint8_t flags = tail.U8();
    const std::vector<uint8_t> media = tail.Rest();
    FILE* f = fopen(path.c_str(), "wb");
    QV_FUZZ_CHECK(f != nullptr);
    QV_FUZZ_CHECK(media.empty() || fwrite(media.data(), 1, media.size(), f) == media.size());
    fclose(f);

    int32_t width = -7, height = -7;
    const int32_t opened = (flags & 1) ? api.open(path.c_str(), 0, 0, nullptr, nullptr, 0)
                                       : api.open(path.c_str(), 0, 0, &width, &height, 0);
    QV_FUZZ_CHECK(opened == 0 || opened == -1);
    if (opened != 0) {
        QV_FUZZ_CHECK(api.getpos() == -1 && api.getduration() == -1 && api.release() == -1);
        QV_FUZZ_CHECK(api.decode(nullptr, 0, 0) == -1);
        return;
    }
    QV_FUZZ_CHECK(api.getpos() == 0);
    QV_FUZZ_CHECK(api.getduration() >= 0);
    if (flags & 2) QV_FUZZ_CHECK(api.decode(nullptr, 0, 0) == -2);

    if (!(flags & 1) && width >= 0 && height >= 0 && (int64_t)width * height <= kQvwebmMaxPixels) {
        GuardedBuffer buffer(malloc, free);
        buffer.Allocate((size_t)width * height * 4);
        Pixel32* pixels = reinterpret_cast<Pixel32*>(buffer.data());
        for (int i = 0; i < pictures; ++i) {
            const int32_t r = api.decode(pixels, 0, 0);
            QV_FUZZ_CHECK(r == 0 || r == 1);
            QV_FUZZ_CHECK(buffer.Intact());
            QV_FUZZ_CHECK(api.getpos() >= 0);
            if (r == 1) {
                QV_FUZZ_CHECK(api.decode(pixels, 0, 0) == 1);  // the end stays the end
                break;
            }
        }
    }
    QV_FUZZ_CHECK(api.release() == 0);
    QV_FUZZ_CHECK(api.release() == -1);
}

}  // namespace qvfuzz

#endif
