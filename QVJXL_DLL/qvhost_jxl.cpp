// qvhost jxl IN.jxl OUT.bmp: decodes a JPEG XL image through QVJXL into a
// 32-bit BMP.
#include <stdio.h>

#include <vector>

#include "host_support.h"
#include "qvhost.h"
#include "qvjxl.h"

// Returns 2 for a wrong argument count, 1 when reading, loading, decoding or writing fails, and 0
// once the BMP is written.
static int JxlCommand(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: qvhost jxl IN.jxl OUT.bmp\n");
        return 2;
    }
    std::vector<uint8_t> data;
    if (!qvhost::ReadFileBytes(argv[1], &data)) {
        fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    qvhost::Plugin plugin("QVJXL");
    // Each export is looked up by its ordinal from qvjxl.h, and a missing one stops the command
    // before the plug-in is ever called.
    auto load = plugin.Get<QvjxlLoadFn>(QVJXL_ORDINAL_LOAD, "QVJXL_LOAD");
    auto decode = plugin.Get<QvjxlDecodeFn>(QVJXL_ORDINAL_DECODE, "QVJXL_DECODE");
    auto release = plugin.Get<QvjxlReleaseFn>(QVJXL_ORDINAL_RELEASE, "QVJXL_RELEASE");
    if (!load || !decode || !release) {
        fprintf(stderr, "QVJXL: %s\n", plugin.loaded() ? "exports missing" : plugin.error().c_str());
        return 1;
    }

    uint32_t width = 0, height = 0;
    uint8_t opaque = 0;
    int32_t result = load(data.data(), (uint32_t)data.size(), &width, &height, &opaque);
    if (result != QVJXL_OK) {
        // The failed load may still hold a decoder in this thread's record, so it is released
        // before returning.
        release();
        fprintf(stderr, "%s: QVJXL_LOAD returned %d\n", argv[1], result);
        return 1;
    }
    std::vector<Pixel32> pixels((size_t)width * height);
    // Passing the full height copies every row, and a stride of width * 4 bytes packs the rows
    // without gaps; a 48-pixel-wide image gives 192 bytes per row.
    result = decode(pixels.data(), (int32_t)height, (int32_t)(width * 4));
    if (result != QVJXL_OK) {
        release();
        fprintf(stderr, "%s: QVJXL_DECODE returned %d\n", argv[1], result);
        return 1;
    }
    // No release is needed here, because a successful QVJXL_DECODE releases the image itself.
    if (!qvhost::WriteBmp32(argv[2], pixels.data(), (int)width, (int)height, (int)(width * 4))) {
        fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    printf("%s: %ux%u, %s\n", argv[2], width, height, opaque ? "opaque" : "with alpha");
    return 0;
}

QVHOST_COMMAND("jxl", "IN.jxl OUT.bmp", JxlCommand);
