// JPEG XL: QVJXL_LOAD + QVJXL_DECODE into the host's rows against libjxl
// decoding the same image to RGBA in a buffer of the caller's, with the same
// resizable runner and thread count. The plug-in's extra work, a temporary
// image and the copy into Pixel32 rows, shows in the ratio. The sizes make
// the pool grow (one thread per 65536 pixels, up to the hardware threads);
// host threads decoding at once run the same pair side by side.
#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>
#include <string.h>

#include <vector>

#include "qvbench.h"
#include "qvjxl.h"

namespace {

struct Exports {
    QvjxlLoadFn load = nullptr;
    QvjxlDecodeFn decode = nullptr;
};

const Exports& Plugin() {
    static const Exports e = [] {
        qvhost::Plugin& p = qvbench::LoadPlugin("QVJXL");
        Exports x;
        x.load = p.Get<QvjxlLoadFn>(QVJXL_ORDINAL_LOAD, "QVJXL_LOAD");
        x.decode = p.Get<QvjxlDecodeFn>(QVJXL_ORDINAL_DECODE, "QVJXL_DECODE");
        return x;
    }();
    return e;
}

bool DecodePlugin(const std::vector<uint8_t>& jxl, std::vector<Pixel32>* pixels) {
    const Exports& e = Plugin();
    uint32_t width = 0, height = 0;
    uint8_t opaque = 0;
    if (e.load(jxl.data(), (uint32_t)jxl.size(), &width, &height, &opaque) != QVJXL_OK) return false;
    if ((size_t)width * height != pixels->size()) return false;
    return e.decode(pixels->data(), (int32_t)height, (int32_t)width * 4) == QVJXL_OK;
}

// libjxl alone: RGBA straight into `rgba`, the runner sized as the plug-in
// sizes it.
bool DecodeDirect(const std::vector<uint8_t>& jxl, std::vector<uint8_t>* rgba) {
    static const JxlPixelFormat format = {4, JXL_TYPE_UINT8, JXL_LITTLE_ENDIAN, 0};
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    void* runner = JxlResizableParallelRunnerCreate(nullptr);
    bool ok = decoder && runner &&
              JxlDecoderSetParallelRunner(decoder, JxlResizableParallelRunner, runner) == JXL_DEC_SUCCESS &&
              JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) == JXL_DEC_SUCCESS &&
              JxlDecoderSetInput(decoder, jxl.data(), jxl.size()) == JXL_DEC_SUCCESS;
    bool done = false;
    while (ok && !done) {
        switch (JxlDecoderProcessInput(decoder)) {
            case JXL_DEC_BASIC_INFO: {
                JxlBasicInfo info;
                ok = JxlDecoderGetBasicInfo(decoder, &info) == JXL_DEC_SUCCESS &&
                     (size_t)info.xsize * info.ysize * 4 == rgba->size() &&
                     JxlDecoderSetImageOutBuffer(decoder, &format, rgba->data(), rgba->size()) == JXL_DEC_SUCCESS;
                JxlResizableParallelRunnerSetThreads(runner,
                                                     JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize));
                break;
            }
            case JXL_DEC_FULL_IMAGE: done = true; break;
            default: ok = false;
        }
    }
    if (runner) JxlResizableParallelRunnerDestroy(runner);
    if (decoder) JxlDecoderDestroy(decoder);
    return ok;
}

// The plug-in's pixels are the library's with R and B swapped.
bool SamePixels(const std::vector<Pixel32>& pixels, const std::vector<uint8_t>& rgba) {
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint8_t* p = &rgba[i * 4];
        if (pixels[i] != MakePixel32(p[0], p[1], p[2], p[3])) return false;
    }
    return true;
}

void BM_Jxl(benchmark::State& state, int side) {
    if (!Plugin().load || !Plugin().decode) return state.SkipWithError("QVJXL not loaded");
    const std::vector<uint8_t>& jxl = qvbench::Input("photo-" + std::to_string(side) + ".jxl");
    std::vector<Pixel32> pixels((size_t)side * side);
    std::vector<uint8_t> rgba(pixels.size() * 4);
    if (!DecodePlugin(jxl, &pixels) || !DecodeDirect(jxl, &rgba)) return state.SkipWithError("decoding failed");
    if (!SamePixels(pixels, rgba)) return state.SkipWithError("QVJXL and libjxl decode differently");
    qvbench::RunPair(state, [&] { return DecodePlugin(jxl, &pixels); }, [&] { return DecodeDirect(jxl, &rgba); });
    state.SetItemsProcessed(state.iterations() * side * side);
}

void Register() {
    for (int side : {256, 512, 768}) {
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        benchmark::internal::Benchmark* b =
            qvbench::AddPair("jxl/" + size, "QVJXL_DECODE " + size + " / libjxl to RGBA",
                             [side](benchmark::State& s) { BM_Jxl(s, side); });
        if (side == 512) b->Threads(1)->Threads(2)->Threads(4);
    }
}
QVBENCH_REGISTER(Register);

}  // namespace
