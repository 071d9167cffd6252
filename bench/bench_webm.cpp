// WebM: a whole clip through QVWEBM_OPEN, QVWEBM_DECODE until the end and
// QVWEBM_RELEASE, against libvpx and libyuv used directly on the same
// compressed frames, read from the file beforehand: the decoder set up as
// the plug-in sets it up (4 threads, the track's size) and each shown
// picture converted into the same host buffer. The plug-in's file input and
// demuxing show in the ratio.
#include <string.h>

#include <libyuv/convert_argb.h>
#include <mkvparser/mkvparser.h>
#include <mkvparser/mkvreader.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <vector>

#include "qvbench.h"
#include "qvwebm.h"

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

// The first video track's frames, in order, and its size.
struct Clip {
    bool vp9 = false;
    unsigned width = 0, height = 0;
    std::vector<std::vector<uint8_t>> frames;
};

bool ReadClip(const std::string& path, Clip* clip) {
    mkvparser::MkvReader reader;
    if (reader.Open(path.c_str()) != 0) return false;
    long long pos = 0;
    mkvparser::EBMLHeader header;
    mkvparser::Segment* segment = nullptr;
    if (header.Parse(&reader, pos) != 0 || mkvparser::Segment::CreateInstance(&reader, pos, segment) != 0)
        return false;
    const mkvparser::VideoTrack* track = nullptr;
    if (segment->Load() >= 0) {
        const mkvparser::Tracks* tracks = segment->GetTracks();
        for (unsigned long i = 0; i < tracks->GetTracksCount() && !track; ++i)
            if (tracks->GetTrackByIndex(i)->GetType() == mkvparser::Track::kVideo)
                track = static_cast<const mkvparser::VideoTrack*>(tracks->GetTrackByIndex(i));
    }
    if (track) {
        clip->vp9 = strcmp(track->GetCodecId(), "V_VP9") == 0;
        clip->width = (unsigned)track->GetWidth();
        clip->height = (unsigned)track->GetHeight();
        for (const mkvparser::Cluster* c = segment->GetFirst(); c && !c->EOS(); c = segment->GetNext(c)) {
            const mkvparser::BlockEntry* e = nullptr;
            for (c->GetFirst(e); e && !e->EOS(); c->GetNext(e, e)) {
                const mkvparser::Block* b = e->GetBlock();
                if (b->GetTrackNumber() != track->GetNumber()) continue;
                for (int f = 0; f < b->GetFrameCount(); ++f) {
                    const mkvparser::Block::Frame& frame = b->GetFrame(f);
                    clip->frames.emplace_back((size_t)frame.len);
                    frame.Read(&reader, clip->frames.back().data());
                }
            }
        }
    }
    delete segment;
    return track != nullptr && !clip->frames.empty();
}

// libvpx and libyuv alone: decodes the clip's frames one by one and hands
// each shown picture, converted into `pixels`, to `shown`.
template <class Shown>
bool DecodeDirect(const Clip& clip, Pixel32* pixels, Shown shown) {
    vpx_codec_ctx_t codec;
    vpx_codec_dec_cfg_t cfg = {4, clip.width, clip.height};
    if (vpx_codec_dec_init(&codec, clip.vp9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK)
        return false;
    bool ok = true;
    for (const std::vector<uint8_t>& frame : clip.frames) {
        if (vpx_codec_decode(&codec, frame.data(), (unsigned)frame.size(), nullptr, 0) != VPX_CODEC_OK) {
            ok = false;
            break;
        }
        vpx_codec_iter_t iter = nullptr;
        if (const vpx_image_t* img = vpx_codec_get_frame(&codec, &iter)) {
            ok = img->fmt == VPX_IMG_FMT_I420 && img->d_w == clip.width && img->d_h == clip.height &&
                 libyuv::I420ToARGB(img->planes[0], img->stride[0], img->planes[1], img->stride[1],
                                    img->planes[2], img->stride[2], reinterpret_cast<uint8_t*>(pixels),
                                    (int)clip.width * 4, (int)clip.width, (int)clip.height) == 0;
            if (!ok) break;
            shown();
        }
    }
    vpx_codec_destroy(&codec);
    return ok;
}

// The plug-in, as the host plays a clip; each picture goes to `shown`.
template <class Shown>
bool DecodePlugin(const std::string& path, const Clip& clip, Pixel32* pixels, Shown shown) {
    const Exports& e = Plugin();
    int32_t width = 0, height = 0;
    if (e.open(path.c_str(), 0, 0, &width, &height, 0) != 0) return false;
    bool ok = (unsigned)width == clip.width && (unsigned)height == clip.height;
    int32_t result = 0;
    while (ok && (result = e.decode(pixels, 0, 0)) == 0) shown();
    e.release();
    return ok && result == 1;
}

// Every picture the plug-in shows must be the one the libraries give.
bool SamePictures(const std::string& path, const Clip& clip) {
    const size_t n = (size_t)clip.width * clip.height;
    std::vector<Pixel32> pixels(n);
    std::vector<std::vector<Pixel32>> direct;
    if (!DecodeDirect(clip, pixels.data(), [&] { direct.push_back(pixels); })) return false;
    size_t shown = 0;
    bool same = true;
    const bool ok = DecodePlugin(path, clip, pixels.data(), [&] {
        same = same && shown < direct.size() && pixels == direct[shown];
        ++shown;
    });
    return ok && same && shown == direct.size();
}

void BM_Webm(benchmark::State& state, const std::string& file) {
    if (!Plugin().open || !Plugin().decode || !Plugin().release) return state.SkipWithError("QVWEBM not loaded");
    qvbench::Input(file);  // reports a missing file
    const std::string path = qvbench::InputPath(file);
    Clip clip;
    if (!ReadClip(path, &clip)) return state.SkipWithError("cannot read the clip");
    if (!SamePictures(path, clip)) return state.SkipWithError("QVWEBM and libvpx + libyuv decode differently");
    std::vector<Pixel32> pixels((size_t)clip.width * clip.height);
    size_t pictures = 0;
    qvbench::RunPair(
        state, [&] { return DecodePlugin(path, clip, pixels.data(), [&] { ++pictures; }); },
        [&] { return DecodeDirect(clip, pixels.data(), [] {}); });
    state.SetItemsProcessed((int64_t)pictures);
}

void Register() {
    for (const char* codec : {"vp8", "vp9"}) {
        for (const char* size : {"640x360", "1920x1080"}) {
            const std::string name = std::string(codec) + "-" + size;
            qvbench::AddPair("webm/" + name, std::string("QVWEBM_DECODE, whole clip, ") + codec + " " + size +
                                                 " / libvpx + libyuv",
                             [name](benchmark::State& s) { BM_Webm(s, name + ".webm"); });
        }
    }
}
QVBENCH_REGISTER(Register);

}  // namespace
