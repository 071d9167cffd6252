// qvhost jpg IN.jpg OUT.bmp [ALPHA.jpg]: decodes a JPEG picture, and
// optionally a greyscale JPEG of the same size as its alpha, into a 32-bit
// BMP through QVJPG.
#include <stdio.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "qvhost.h"
#include "qvjpg.h"

namespace {

// The five exports that RunJpg fetches by ordinal; RunJpg checks every field for null before
// DecodeJpeg calls any of them.
struct Qvjpg {
    QvjpgInitFn init;
    QvjpgLoadFn load;
    QvjpgDecodeFn decode;
    QvjpgDecodeFn decode_alpha;
    QvjpgReleaseFn release;
};

// Loads `path` into `data`, which the plug-in reads until the decoding call.
bool LoadPicture(const Qvjpg& jpg, const char* path, std::vector<uint8_t>* data, int32_t* width,
                 int32_t* height) {
    if (!qvhost::ReadFileBytes(path, data)) {
        fprintf(stderr, "jpg: cannot read %s\n", path);
        return false;
    }
    // Width and height are set only when the plug-in returns 0; `data` must stay unchanged until
    // the decoding call that follows has returned.
    if (jpg.load(data->data(), (int32_t)data->size(), width, height) != 0) {
        fprintf(stderr, "jpg: %s is no JPEG picture QVJPG can load\n", path);
        return false;
    }
    return true;
}

int DecodeJpeg(const Qvjpg& jpg, int argc, char** argv) {
    std::vector<uint8_t> data;
    int32_t width = 0, height = 0;
    if (!LoadPicture(jpg, argv[1], &data, &width, &height)) return 1;
    // The buffer is width by height pixels with no padding, so the stride passed on is width * 4
    // bytes; the size_t cast keeps, for example, 65500 x 65500 from overflowing int.
    std::vector<Pixel32> pixels((size_t)width * height);
    // The vector path needs MMX and PSHUFW, which came with SSE.
    int32_t vector_flag = __builtin_cpu_supports("sse") ? 1 : 0;
    // The plug-in looks only at the low byte of the flag, and uses the vector path only for widths
    // that are a multiple of 4.
    if (jpg.decode(pixels.data(), width * 4, vector_flag) != 0) {
        fprintf(stderr, "jpg: decoding %s failed\n", argv[1]);
        return 1;
    }
    if (argc > 3) {
        int32_t alpha_width = 0, alpha_height = 0;
        // Reusing `data` is allowed here because the colour decode has already returned and the
        // plug-in no longer reads those bytes.
        if (!LoadPicture(jpg, argv[3], &data, &alpha_width, &alpha_height)) return 1;
        // The alpha decode writes `width` pixels into each of the picture's rows, so a mask of
        // another size would not match the buffer.
        if (alpha_width != width || alpha_height != height) {
            fprintf(stderr, "jpg: %s is %dx%d, the picture %dx%d\n", argv[3], alpha_width, alpha_height, width,
                    height);
            return 1;
        }
        // The plug-in fails this call for any image that is not greyscale; otherwise it changes
        // only the alpha bytes and keeps the colour already decoded.
        if (jpg.decode_alpha(pixels.data(), width * 4, 0) != 0) {
            fprintf(stderr, "jpg: %s is no greyscale JPEG\n", argv[3]);
            return 1;
        }
    }
    if (!qvhost::WriteBmp32(argv[2], pixels.data(), width, height, width * 4)) {
        fprintf(stderr, "jpg: cannot write %s\n", argv[2]);
        return 1;
    }
    printf("%s: %dx%d%s -> %s\n", argv[1], width, height, argc > 3 ? " with alpha" : "", argv[2]);
    return 0;
}

int RunJpg(int argc, char** argv) {
    // Exit code 2 means a usage error and 1 means any later failure.
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: qvhost jpg IN.jpg OUT.bmp [ALPHA.jpg]\n");
        return 2;
    }
    qvhost::Plugin plugin("QVJPG");
    if (!plugin.loaded()) {
        fprintf(stderr, "jpg: %s\n", plugin.error().c_str());
        return 1;
    }
    Qvjpg jpg = {plugin.Get<QvjpgInitFn>(2, "QVJPG_INIT"), plugin.Get<QvjpgLoadFn>(3, "QVJPG_LOAD"),
                 plugin.Get<QvjpgDecodeFn>(4, "QVJPG_DECODE"), plugin.Get<QvjpgDecodeFn>(5, "QVJPG_DECODEALPHA"),
                 plugin.Get<QvjpgReleaseFn>(6, "QVJPG_RELEASE")};
    if (!jpg.init || !jpg.load || !jpg.decode || !jpg.decode_alpha || !jpg.release) {
        fprintf(stderr, "jpg: QVJPG lacks an export\n");
        return 1;
    }
    if (jpg.init() != 0) {
        fprintf(stderr, "jpg: QVJPG_INIT failed\n");
        return 1;
    }
    // Once INIT has succeeded, RELEASE runs whether the decode succeeded or failed.
    int result = DecodeJpeg(jpg, argc, argv);
    jpg.release();
    return result;
}

}  // namespace

QVHOST_COMMAND("jpg", "IN.jpg OUT.bmp [ALPHA.jpg]", RunJpg);
