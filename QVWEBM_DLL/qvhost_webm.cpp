// qvhost webm IN.webm OUTDIR [EVERY_N]: decodes the pictures of a WebM file
// through QVWEBM into numbered 32-bit BMP files (every Nth picture).
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host_support.h"
#include "qvhost.h"
#include "qvwebm.h"

namespace {

int RunWebm(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: qvhost webm IN.webm OUTDIR [EVERY_N]\n");
        return 2;
    }
    // A non-numeric or missing-digit EVERY_N parses as 0 and is rejected below.
    const long every = argc > 3 ? strtol(argv[3], nullptr, 10) : 1;
    if (every < 1) {
        fprintf(stderr, "EVERY_N must be 1 or more\n");
        return 2;
    }
    qvhost::Plugin plugin("QVWEBM");
    if (!plugin.loaded()) {
        fprintf(stderr, "cannot load QVWEBM: %s\n", plugin.error().c_str());
        return 1;
    }
    // the plug-in's own declarations give the types; qvhost never links it
    auto open = plugin.Get<decltype(&QVWEBM_OPEN)>(1, "QVWEBM_OPEN");
    auto decode = plugin.Get<decltype(&QVWEBM_DECODE)>(2, "QVWEBM_DECODE");
    auto get_pos = plugin.Get<decltype(&QVWEBM_GETPOS)>(3, "QVWEBM_GETPOS");
    auto get_duration = plugin.Get<decltype(&QVWEBM_GETDURATION)>(4, "QVWEBM_GETDURATION");
    auto release = plugin.Get<decltype(&QVWEBM_RELEASE)>(5, "QVWEBM_RELEASE");
    // A missing export stops the command before any file is opened.
    if (!open || !decode || !get_pos || !get_duration || !release) {
        fprintf(stderr, "QVWEBM lacks an export\n");
        return 1;
    }

    int32_t width = 0, height = 0;
    if (open(argv[1], 0, 0, &width, &height, 0) != 0) {
        fprintf(stderr, "QVWEBM_OPEN failed for %s\n", argv[1]);
        return 1;
    }
    // The duration prints as 0 when the file gives none.
    printf("%s: %dx%d, duration %lld ms\n", argv[1], width, height, (long long)get_duration());
    // The buffer is filled first because the decoder writes only the overlap of the picture and
    // the track size, so the rest keeps this value.
    std::vector<Pixel32> pixels((size_t)width * (size_t)height + 1, MakePixel32(0, 0, 0, 255));
    int status = 0;
    long pictures = 0;
    int32_t result;
    while ((result = decode(pixels.data(), 0, 0)) == 0) {
        // With EVERY_N 3, pictures 0, 3, 6 and so on are written.
        if (pictures % every == 0) {
            char name[32];
            // Picture 3 becomes OUTDIR/frame_00003.bmp.
            snprintf(name, sizeof name, "/frame_%05ld.bmp", pictures);
            const std::string path = argv[2] + std::string(name);
            // The stride of width * 4 matches the row layout that QVWEBM_DECODE writes.
            if (!qvhost::WriteBmp32(path, pixels.data(), width, height, width * 4)) {
                fprintf(stderr, "cannot write %s\n", path.c_str());
                status = 1;
                break;
            }
            printf("picture %ld at %lld ms -> %s\n", pictures, (long long)get_pos(), path.c_str());
        }
        ++pictures;
    }
    // A result of 1 is the normal end. A write failure has already set status and left result at
    // 0, so it is not reported twice.
    if (status == 0 && result != 1) {
        fprintf(stderr, "QVWEBM_DECODE returned %d\n", result);
        status = 1;
    }
    // After the end, GETPOS still gives the timestamp of the last video packet read.
    printf("%ld pictures, last at %lld ms of %lld ms\n", pictures, (long long)get_pos(), (long long)get_duration());
    release();
    return status;
}

}  // namespace

// Registers RunWebm as the "webm" command with its usage text.
QVHOST_COMMAND("webm", "IN.webm OUTDIR [EVERY_N]", RunWebm);
