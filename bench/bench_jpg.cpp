// JPEG: QVJPG_LOAD + QVJPG_DECODE against libjpeg-turbo decompressing the
// same data itself, to its own BGRA output (the same pixels, written straight
// into the host's rows) and to RGB scanlines in one reused row (the same
// work without the packing). The inputs are made at run time: the small
// photograph in the input folder, tiled with mirroring to the wanted size
// and encoded with the library's defaults at quality 90.
#include <stdio.h>  // jpeglib.h needs FILE
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#include <map>
#include <memory>
#include <vector>

#include "qvbench.h"
#include "qvjpg.h"

namespace {

struct Exports {
    QvjpgLoadFn load = nullptr;
    QvjpgDecodeFn decode = nullptr;
};

// QVJPG's decompressor is created once for the whole run, as a host does.
const Exports& Plugin() {
    static const Exports e = [] {
        qvhost::Plugin& p = qvbench::LoadPlugin("QVJPG");
        Exports x;
        QvjpgInitFn init = p.Get<QvjpgInitFn>(2, "QVJPG_INIT");
        if (!init || init() != 0) return x;
        x.load = p.Get<QvjpgLoadFn>(3, "QVJPG_LOAD");
        x.decode = p.Get<QvjpgDecodeFn>(4, "QVJPG_DECODE");
        return x;
    }();
    return e;
}

// The library's own decompressor, likewise created once. Its inputs are
// ours, so the library's default error handling (which exits) is enough.
struct Direct {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    Direct() {
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
    }
    ~Direct() { jpeg_destroy_decompress(&d); }
};

Direct& Library() {
    static Direct direct;
    return direct;
}

// Decodes `jpeg` as `space`: into the rows at `out` (stride bytes apart),
// or, with `out` null, into one reused row.
bool DecodeDirect(const std::vector<uint8_t>& jpeg, J_COLOR_SPACE space, uint8_t* out, int stride,
                  std::vector<JSAMPLE>* row) {
    jpeg_decompress_struct* d = &Library().d;
    jpeg_mem_src(d, jpeg.data(), (unsigned long)jpeg.size());
    if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK) return false;
    d->out_color_space = space;
    jpeg_start_decompress(d);
    row->resize((size_t)d->output_width * d->output_components);
    while (d->output_scanline < d->output_height) {
        JSAMPROW target = out ? out + (size_t)d->output_scanline * stride : row->data();
        jpeg_read_scanlines(d, &target, 1);
    }
    jpeg_finish_decompress(d);
    return true;
}

// The input photograph tiled to width × height (mirrored at each seam, so
// no edge appears) and encoded at quality 90 with the default 4:2:0.
std::vector<uint8_t> MakeJpeg(int width, int height) {
    const std::vector<uint8_t>& photo = qvbench::Input("photo.jpg");
    if (photo.empty()) return {};
    std::vector<JSAMPLE> rgb;
    jpeg_decompress_struct* d = &Library().d;
    jpeg_mem_src(d, photo.data(), (unsigned long)photo.size());
    jpeg_read_header(d, TRUE);
    d->out_color_space = JCS_RGB;
    jpeg_start_decompress(d);
    const int pw = (int)d->output_width, ph = (int)d->output_height;
    rgb.resize((size_t)pw * ph * 3);
    while (d->output_scanline < d->output_height) {
        JSAMPROW target = rgb.data() + (size_t)d->output_scanline * pw * 3;
        jpeg_read_scanlines(d, &target, 1);
    }
    jpeg_finish_decompress(d);

    std::vector<JSAMPLE> big((size_t)width * height * 3);
    for (int y = 0; y < height; ++y) {
        const int sy = (y / ph) % 2 ? ph - 1 - y % ph : y % ph;
        for (int x = 0; x < width; ++x) {
            const int sx = (x / pw) % 2 ? pw - 1 - x % pw : x % pw;
            memcpy(&big[((size_t)y * width + x) * 3], &rgb[((size_t)sy * pw + sx) * 3], 3);
        }
    }

    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = (JDIMENSION)width;
    c.image_height = (JDIMENSION)height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW source = &big[(size_t)c.next_scanline * width * 3];
        jpeg_write_scanlines(&c, &source, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> jpeg(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    free(buffer);
    return jpeg;
}

const std::vector<uint8_t>& Image(int width, int height) {
    static std::map<std::pair<int, int>, std::unique_ptr<std::vector<uint8_t>>> made;
    std::unique_ptr<std::vector<uint8_t>>& slot = made[{width, height}];
    if (!slot) slot.reset(new std::vector<uint8_t>(MakeJpeg(width, height)));
    return *slot;
}

bool DecodePlugin(const std::vector<uint8_t>& jpeg, bool vector, std::vector<Pixel32>* pixels) {
    const Exports& e = Plugin();
    int32_t width = 0, height = 0;
    if (e.load(jpeg.data(), (int32_t)jpeg.size(), &width, &height) != 0) return false;
    if ((size_t)width * height != pixels->size()) return false;
    return e.decode(pixels->data(), width * 4, vector ? 1 : 0) == 0;
}

enum Against { kBgra, kRgb, kUnrolled };

void BM_Jpeg(benchmark::State& state, int width, int height, bool vector, Against against) {
    if (!Plugin().load) return state.SkipWithError("QVJPG not loaded or not initialised");
    const std::vector<uint8_t>& jpeg = Image(width, height);
    if (jpeg.empty()) return state.SkipWithError("no input image");
    std::vector<Pixel32> pixels((size_t)width * height), reference(pixels.size());
    std::vector<JSAMPLE> row;

    // The plug-in must give the library's own BGRA pixels.
    if (!DecodePlugin(jpeg, vector, &pixels) ||
        !DecodeDirect(jpeg, JCS_EXT_BGRA, (uint8_t*)reference.data(), width * 4, &row))
        return state.SkipWithError("decoding failed");
    if (pixels != reference) return state.SkipWithError("QVJPG and libjpeg-turbo decode differently");

    qvbench::Path direct;
    if (against == kBgra)
        direct = [&] { return DecodeDirect(jpeg, JCS_EXT_BGRA, (uint8_t*)reference.data(), width * 4, &row); };
    else if (against == kRgb)
        direct = [&] { return DecodeDirect(jpeg, JCS_RGB, nullptr, 0, &row); };
    else
        direct = [&] { return DecodePlugin(jpeg, false, &reference); };
    qvbench::RunPair(state, [&] { return DecodePlugin(jpeg, vector, &pixels); }, direct);
    state.SetItemsProcessed(state.iterations() * width * height);
}

void Add(const char* name, const char* label, int width, int height, bool vector, Against against) {
    qvbench::AddPair(name, label, [=](benchmark::State& s) { BM_Jpeg(s, width, height, vector, against); });
}

void Register() {
    Add("jpg/1920x1080/vector", "QVJPG_DECODE 1920x1080, vector / libjpeg-turbo to BGRA", 1920, 1080, true, kBgra);
    Add("jpg/1920x1080/unrolled", "QVJPG_DECODE 1920x1080, unrolled / libjpeg-turbo to BGRA", 1920, 1080, false,
        kBgra);
    Add("jpg/1918x1080/single", "QVJPG_DECODE 1918x1080 (one pixel per step) / libjpeg-turbo to BGRA", 1918, 1080,
        true, kBgra);
    Add("jpg/1920x1080/vector-rgb", "QVJPG_DECODE 1920x1080, vector / libjpeg-turbo to RGB rows (packing cost)",
        1920, 1080, true, kRgb);
    Add("jpg/1920x1080/vector-unrolled", "QVJPG_DECODE 1920x1080: vector / unrolled", 1920, 1080, true, kUnrolled);
    Add("jpg/640x480/vector", "QVJPG_DECODE 640x480, vector / libjpeg-turbo to BGRA", 640, 480, true, kBgra);
}
QVBENCH_REGISTER(Register);

}  // namespace
