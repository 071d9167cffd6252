// WebM: a whole clip through QVWEBM_OPEN, QVWEBM_DECODE until the end and
// QVWEBM_RELEASE, against libvpx and libyuv used directly on the same
// compressed frames, read from the file beforehand by the WebM tests'
// reference decoder (whose pictures the plug-in's must equal): the decoder
// set up as the plug-in sets it up (4 threads, the track's size) and each
// shown picture converted into the same host buffer. The plug-in's file
// input and demuxing show in the ratio. The 1080p clips also play as long
// movies made here, the clip's frames over and over (each round starts with
// its key frame) past 5 MB, larger than the plug-in's 4 MiB file buffer.
#include <stdio.h>
#include <string.h>

#include <libyuv/convert_argb.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <vector>

#include "nestegg/tests/webm_builder.h"
#include "qvbench.h"
#include "qvwebm.h"
#include "tests/reference_decoder.h"

namespace {

typedef int32_t(WINAPI* OpenFn)(const char*, uint32_t, uint32_t, int32_t*, int32_t*, uint32_t);
typedef int32_t(WINAPI* DecodeFn)(Pixel32*, uint32_t, uint32_t);
typedef int32_t(WINAPI* ReleaseFn)(void);

struct Exports {
    OpenFn open = nullptr;
    DecodeFn decode = nullptr;
    ReleaseFn release = nullptr;
};

const Exports& Plugin() {
    static const Exports e = [] {
        qvhost::Plugin& p = qvbench::LoadPlugin("QVWEBM");
        Exports x;
        x.open = p.Get<OpenFn>(1, "QVWEBM_OPEN");
        x.decode = p.Get<DecodeFn>(2, "QVWEBM_DECODE");
        x.release = p.Get<ReleaseFn>(5, "QVWEBM_RELEASE");
        return x;
    }();
    return e;
}

// libvpx and libyuv alone: decodes the clip's frames one by one, `rounds`
// times over, and converts each shown picture into `pixels`.
bool DecodeDirect(const ReferenceVideo& clip, size_t rounds, bool vp9, Pixel32* pixels) {
    const unsigned width = (unsigned)clip.track_width, height = (unsigned)clip.track_height;
    vpx_codec_ctx_t codec;
    vpx_codec_dec_cfg_t cfg = {4, width, height};
    if (vpx_codec_dec_init(&codec, vp9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK)
        return false;
    bool ok = true;
    for (size_t i = 0; ok && i < rounds * clip.frames.size(); ++i) {
        const std::vector<uint8_t>& frame = clip.frames[i % clip.frames.size()];
        if (vpx_codec_decode(&codec, frame.data(), (unsigned)frame.size(), nullptr, 0) != VPX_CODEC_OK) {
            ok = false;
            break;
        }
        vpx_codec_iter_t iter = nullptr;
        if (const vpx_image_t* img = vpx_codec_get_frame(&codec, &iter)) {
            ok = img->fmt == VPX_IMG_FMT_I420 && img->d_w == width && img->d_h == height &&
                 libyuv::I420ToARGB(img->planes[0], img->stride[0], img->planes[1], img->stride[1],
                                    img->planes[2], img->stride[2], reinterpret_cast<uint8_t*>(pixels),
                                    (int)width * 4, (int)width, (int)height) == 0;
            if (!ok) break;
        }
    }
    vpx_codec_destroy(&codec);
    return ok;
}

// The plug-in, as the host plays a clip; each picture goes to `shown`.
template <class Shown>
bool DecodePlugin(const std::string& path, const ReferenceVideo& clip, Pixel32* pixels, Shown shown) {
    const Exports& e = Plugin();
    int32_t width = 0, height = 0;
    if (e.open(path.c_str(), 0, 0, &width, &height, 0) != 0) return false;
    bool ok = width == clip.track_width && height == clip.track_height;
    int32_t result = 0;
    while (ok && (result = e.decode(pixels, 0, 0)) == 0) shown();
    e.release();
    return ok && result == 1;
}

// Every picture the plug-in shows must be the one the libraries give.
bool SamePictures(const std::string& path, const ReferenceVideo& clip, size_t rounds) {
    std::vector<Pixel32> pixels((size_t)clip.track_width * clip.track_height);
    const size_t n = clip.pictures.size();
    size_t shown = 0;
    bool same = true;
    const bool ok = DecodePlugin(path, clip, pixels.data(), [&] {
        same = same && shown < rounds * n && pixels == clip.pictures[shown % n].pixels;
        ++shown;
    });
    return ok && same && shown == rounds * n;
}

// The clip's frames over and over, 25 a second in 5-second clusters, until
// the file passes 5 MB; written beside the program. The number of rounds, 0
// when the file cannot be written.
size_t WriteLongMovie(const ReferenceVideo& clip, bool vp9, const std::string& path) {
    size_t round_bytes = 0;
    for (const std::vector<uint8_t>& frame : clip.frames) round_bytes += frame.size();
    const size_t rounds = 5000000 / round_bytes + 1;
    const webm::Bytes track =
        webm::VideoTrack(1, vp9 ? "V_VP9" : "V_VP8", (uint64_t)clip.track_width, (uint64_t)clip.track_height);
    const webm::Bytes movie = webm::Movie(track, clip.frames, rounds * clip.frames.size(), 40, 125, 16 * 1024);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    const bool written = fwrite(movie.data(), 1, movie.size(), f) == movie.size();
    return fclose(f) == 0 && written ? rounds : 0;
}

void BM_Webm(benchmark::State& state, const std::string& file, bool vp9, bool long_movie) {
    if (!Plugin().open || !Plugin().decode || !Plugin().release) return state.SkipWithError("QVWEBM not loaded");
    qvbench::Input(file);  // reports a missing file
    std::string path = qvbench::InputPath(file);
    ReferenceVideo clip;
    if (!DecodeReference(path, &clip) || clip.frames.empty()) return state.SkipWithError("cannot read the clip");
    size_t rounds = 1;
    if (long_movie) {
        path = qvhost::ProgramDir() + "qvbench-long-" + file;
        rounds = WriteLongMovie(clip, vp9, path);
        if (!rounds) return state.SkipWithError("cannot write the long movie");
    }
    if (!SamePictures(path, clip, rounds)) return state.SkipWithError("QVWEBM and libvpx + libyuv decode differently");
    std::vector<Pixel32> pixels((size_t)clip.track_width * clip.track_height);
    qvbench::RunPair(
        state, [&] { return DecodePlugin(path, clip, pixels.data(), [] {}); },
        [&] { return DecodeDirect(clip, rounds, vp9, pixels.data()); });
    state.SetItemsProcessed(state.iterations() * (int64_t)(rounds * clip.pictures.size()));
    if (long_movie) remove(path.c_str());
}

void Register() {
    for (const char* codec : {"vp8", "vp9"}) {
        const bool vp9 = strcmp(codec, "vp9") == 0;
        for (const char* size : {"640x360", "1920x1080"}) {
            const std::string name = std::string(codec) + "-" + size;
            qvbench::AddPair("webm/" + name,
                             std::string("QVWEBM_DECODE, whole clip, ") + codec + " " + size + " / libvpx + libyuv",
                             [name, vp9](benchmark::State& s) { BM_Webm(s, name + ".webm", vp9, false); });
        }
        const std::string name = std::string(codec) + "-1920x1080";
        qvbench::AddPair("webm/" + name + "-long",
                         std::string("QVWEBM_DECODE, whole movie, ") + codec +
                             " 1920x1080, the clip repeated past 5 MB / libvpx + libyuv",
                         [name, vp9](benchmark::State& s) { BM_Webm(s, name + ".webm", vp9, true); });
    }
}
QVBENCH_REGISTER(Register);

}  // namespace
