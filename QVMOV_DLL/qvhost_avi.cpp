// qvhost avi: draws chosen frames of an AVI file's first video stream into
// QVMOV's bitmap and writes each one to a 32-bit BMP file.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "qvhost.h"
#include "qvmov.h"

namespace {

// Runs the avi command: loads QVMOV, resolves six QVAVI exports by ordinal and name, then calls
// init, load and ready once, draws and writes one BMP per frame argument, and ends with close and
// release. Returns 2 for bad usage, 1 when setup fails or when any frame is out of range or cannot
// be written, and 0 otherwise.
int RunAvi(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: qvhost avi IN.avi OUTPREFIX FRAME...\n");
        return 2;
    }
    qvhost::Plugin plugin("QVMOV");
    if (!plugin.loaded()) {
        fprintf(stderr, "cannot load QVMOV: %s\n", plugin.error().c_str());
        return 1;
    }
    auto release = plugin.Get<QVMOV_NOARGS_FN>(QVAVI_ORD_RELEASE, "QVAVI_RELEASE");
    auto init = plugin.Get<QVMOV_NOARGS_FN>(QVAVI_ORD_INIT, "QVAVI_INIT");
    auto load = plugin.Get<QVAVI_LOADA_FN>(QVAVI_ORD_LOADA, "QVAVI_LOADA");
    auto ready = plugin.Get<QVAVI_READY_FN>(QVAVI_ORD_READY, "QVAVI_READY");
    auto draw = plugin.Get<QVAVI_DRAW_FN>(QVAVI_ORD_DRAW, "QVAVI_DRAW");
    auto close = plugin.Get<QVMOV_NOARGS_FN>(QVAVI_ORD_CLOSE, "QVAVI_CLOSE");
    if (!release || !init || !load || !ready || !draw || !close) {
        fprintf(stderr, "QVMOV lacks the QVAVI exports\n");
        return 1;
    }

    if (init() != 0) {
        fprintf(stderr, "QVAVI_INIT failed\n");
        return 1;
    }
    // A nonzero result is printed as an unsigned 32-bit hex value, so a negative code shows as
    // eight hex digits rather than a negative decimal.
    int32_t result = load(argv[1]);
    if (result != 0) {
        fprintf(stderr, "%s: QVAVI_LOADA returned 0x%08lX\n", argv[1], (unsigned long)(uint32_t)result);
        return 1;
    }
    int32_t width = 0, height = 0, frames = 0;
    void* bits = nullptr;
    // No window of its own: the screen serves as the reference device.
    result = ready(nullptr, &width, &height, &frames, &bits);
    if (result != 0) {
        fprintf(stderr, "%s: QVAVI_READY returned %d\n", argv[1], (int)result);
        close();
        return 1;
    }
    printf("%s: %dx%d, %d frames\n", argv[1], (int)width, (int)height, (int)frames);

    int status = 0;
    // One buffer is reused for every frame; it holds the top-down copy that WriteBmp32 receives.
    std::vector<Pixel32> picture((size_t)width * height);
    for (int i = 3; i < argc; ++i) {
        // atoi turns a non-numeric argument into 0, so such an argument draws frame 0.
        const int32_t frame = atoi(argv[i]);
        // A frame outside 0 to frames-1 is reported and skipped, and the exit status becomes 1;
        // the loop still goes on with the next argument.
        if (frame < 0 || frame >= frames) {
            fprintf(stderr, "frame %d: not in the stream (0 to %d)\n", (int)frame, (int)frames - 1);
            status = 1;
            continue;
        }
        draw(frame, width, height);
        // The bitmap is bottom-up and its fourth bytes are undefined.
        const Pixel32* rows = static_cast<const Pixel32*>(bits);
        // Output row y comes from bitmap row height-1-y, which turns the picture top-down; with
        // height 24, output row 0 reads bitmap row 23. OR-ing with 0xFF000000 sets the fourth byte
        // of every pixel to 0xFF.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                picture[(size_t)y * width + x] = rows[(size_t)(height - 1 - y) * width + x] | 0xFF000000u;
        // For prefix out and frame 7 the name is out-7.bmp.
        const std::string out = std::string(argv[2]) + "-" + std::to_string(frame) + ".bmp";
        // The stride is width*4 because the 32-bit rows in picture have no padding.
        if (qvhost::WriteBmp32(out, picture.data(), width, height, width * 4)) {
            printf("frame %d -> %s\n", (int)frame, out.c_str());
        } else {
            fprintf(stderr, "cannot write %s\n", out.c_str());
            status = 1;
        }
    }
    close();
    release();
    return status;
}

}  // namespace

QVHOST_COMMAND("avi", "IN.avi OUTPREFIX FRAME...  (frames of an AVI file to 32-bit BMPs)", RunAvi);
