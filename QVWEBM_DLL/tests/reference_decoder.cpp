/*
 * Decodes a WebM file's first video track for comparison. mkvparser reads the EBML header and
 * segment, and the first track of video type is picked. libvpx then decodes that track's frames in
 * file order. Every compressed frame is recorded, but each block keeps only its first picture that
 * libyuv can convert to ARGB, stamped with the block's time. DecodeReference owns the segment and
 * the codec and frees both before it returns.
 */
#include "reference_decoder.h"

#include <string.h>

#include <libyuv/convert_argb.h>
#include <mkvparser/mkvparser.h>
#include <mkvparser/mkvreader.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

namespace {

// Only 8-bit 4:2:0, 8-bit 4:4:4 and 16-bit-sample 4:2:0 have a conversion; any other format
// returns false, so the caller drops that picture.
bool Convert(const vpx_image_t* img, ReferencePicture* out) {
    const int w = static_cast<int>(img->d_w), h = static_cast<int>(img->d_h);
    out->width = w;
    out->height = h;
    // Sized from the display size with a destination stride of w*4 bytes: a 64x48 image gives 3072
    // pixels in 256-byte rows.
    out->pixels.assign(static_cast<size_t>(w) * h, 0);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out->pixels.data());
    auto p16 = [&](int i) { return reinterpret_cast<const uint16_t*>(img->planes[i]); };
    switch (img->fmt) {
        case VPX_IMG_FMT_I420:
            return libyuv::I420ToARGB(img->planes[0], img->stride[0], img->planes[1], img->stride[1], img->planes[2],
                                      img->stride[2], dst, w * 4, w, h) == 0;
        case VPX_IMG_FMT_I444:
            return libyuv::I444ToARGB(img->planes[0], img->stride[0], img->planes[1], img->stride[1], img->planes[2],
                                      img->stride[2], dst, w * 4, w, h) == 0;
        case VPX_IMG_FMT_I42016:
            // libvpx strides count bytes, while these 16-bit libyuv calls take strides in uint16
            // elements, hence the halving.
            return libyuv::I010ToARGB(p16(0), img->stride[0] / 2, p16(1), img->stride[1] / 2, p16(2),
                                      img->stride[2] / 2, dst, w * 4, w, h) == 0;
        default:
            return false;
    }
}

}  // namespace

bool DecodeReference(const std::string& path, ReferenceVideo* video) {
    mkvparser::MkvReader reader;
    if (reader.Open(path.c_str()) != 0) return false;
    long long pos = 0;
    mkvparser::EBMLHeader header;
    mkvparser::Segment* segment = nullptr;
    if (header.Parse(&reader, pos) != 0 || mkvparser::Segment::CreateInstance(&reader, pos, segment) != 0)
        return false;
    bool ok = false;
    const mkvparser::VideoTrack* track = nullptr;
    vpx_codec_ctx_t codec;
    if (segment->Load() >= 0) {
        const mkvparser::Tracks* tracks = segment->GetTracks();
        for (unsigned long i = 0; i < tracks->GetTracksCount() && !track; ++i)
            if (tracks->GetTrackByIndex(i)->GetType() == mkvparser::Track::kVideo)
                track = static_cast<const mkvparser::VideoTrack*>(tracks->GetTrackByIndex(i));
    }
    if (track) {
        // Any codec id other than V_VP8 goes to the VP9 decoder; if initialisation fails, ok stays
        // false and nothing is decoded.
        vpx_codec_iface_t* iface = strcmp(track->GetCodecId(), "V_VP8") == 0 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx();
        ok = vpx_codec_dec_init(&codec, iface, nullptr, 0) == VPX_CODEC_OK;
    }
    if (ok) {
        video->track_width = static_cast<int>(track->GetWidth());
        video->track_height = static_cast<int>(track->GetHeight());
        for (const mkvparser::Cluster* c = segment->GetFirst(); c && !c->EOS(); c = segment->GetNext(c)) {
            const mkvparser::BlockEntry* e = nullptr;
            for (c->GetFirst(e); e && !e->EOS(); c->GetNext(e, e)) {
                const mkvparser::Block* b = e->GetBlock();
                // Blocks of other tracks, such as audio, add neither frames nor pictures.
                if (b->GetTrackNumber() != track->GetNumber()) continue;
                bool shown = false;
                for (int f = 0; f < b->GetFrameCount(); ++f) {
                    const mkvparser::Block::Frame& frame = b->GetFrame(f);
                    std::vector<uint8_t> data(static_cast<size_t>(frame.len));
                    frame.Read(&reader, data.data());
                    video->frames.push_back(data);
                    // Every laced frame is still stored, but once the block has a picture its
                    // later frames are not decoded; a frame that fails to decode is skipped
                    // without ending the loop.
                    if (shown || vpx_codec_decode(&codec, data.data(), static_cast<unsigned>(data.size()), nullptr, 0))
                        continue;
                    vpx_codec_iter_t iter = nullptr;
                    while (const vpx_image_t* img = vpx_codec_get_frame(&codec, &iter)) {
                        ReferencePicture pic;
                        if (!shown && Convert(img, &pic)) {
                            // Block time is in nanoseconds and integer division truncates:
                            // 307,999,999 ns gives 307 ms.
                            pic.time_ms = static_cast<uint64_t>(b->GetTime(c)) / 1000000;
                            video->pictures.push_back(pic);
                            shown = true;
                        }
                    }
                }
            }
        }
        vpx_codec_destroy(&codec);
    }
    delete segment;
    // True once a track is found and the codec starts, even if no picture was kept.
    return ok;
}
