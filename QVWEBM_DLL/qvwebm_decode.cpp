/*
 * Turns the demuxer's video packets into pictures in the host's buffer. QVWEBM_DECODE reads
 * packets from the state that QVWEBM_OPEN set up, skips packets of other tracks, records each
 * video packet's timestamp and hands the packet to Webm_DecodePacket. That function feeds each
 * frame to the libvpx decoder and converts the first image that libyuv accepts. A read that yields
 * no packet latches end_of_stream, so every later call answers end of stream without touching the
 * demuxer.
 */
#include <limits.h>

#include <libyuv/convert_argb.h>

#include "qvwebm_internal.h"

int Webm_ConvertPicture(const vpx_image_t* image, uint32_t width, uint32_t height, Pixel32* pixels) {
    // the buffer's rows are width * 4 bytes apart, a stride libyuv takes as int
    if (width > INT_MAX / 4) return -1;
    // Only the overlap of the image and the track size is converted. For example, a 1920x1088
    // image into a 1920x1080 track gives 1920 columns and 1080 rows, and the last 8 image rows are
    // dropped.
    const int columns = static_cast<int>(image->d_w < width ? image->d_w : width);
    const int rows = static_cast<int>(image->d_h < height ? image->d_h : height);
    uint8_t* dst = reinterpret_cast<uint8_t*>(pixels);
    const int dst_stride = static_cast<int>(width * 4);
    uint8_t* const* planes = image->planes;
    const int* strides = image->stride;

    switch (image->fmt) {
        case VPX_IMG_FMT_I420:
            // libyuv returns 0 on success, which is the 0 that Webm_DecodePacket waits for.
            return libyuv::I420ToARGB(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], dst,
                                      dst_stride, columns, rows);
        case VPX_IMG_FMT_I444:
            return libyuv::I444ToARGB(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], dst,
                                      dst_stride, columns, rows);
        case VPX_IMG_FMT_I42016:
            // 12-bit samples would overflow the 10-bit conversion: not shown
            if (image->bit_depth > 10) return -1;
            // The 16-bit planes are addressed as uint16_t, and libyuv counts their strides in
            // elements, so the byte strides from libvpx are halved.
            return libyuv::I010ToARGB(reinterpret_cast<const uint16_t*>(planes[0]), strides[0] / 2,
                                      reinterpret_cast<const uint16_t*>(planes[1]), strides[1] / 2,
                                      reinterpret_cast<const uint16_t*>(planes[2]), strides[2] / 2, dst,
                                      dst_stride, columns, rows);
        // Any other format writes nothing and returns -1, so its images never count as shown.
        default:
            return -1;
    }
}

// Decodes the frames of one video packet until a picture converts into
// `pixels`. True when one did.
static bool Webm_DecodePacket(WebmDecoderState* state, nestegg_packet* packet, Pixel32* pixels) {
    unsigned int frames = 0;
    // If the count fails, frames stays 0 and the packet yields no picture.
    nestegg_packet_count(packet, &frames);
    for (unsigned int i = 0; i < frames; ++i) {
        unsigned char* data;
        size_t size;
        // A frame that cannot be extracted or decoded is skipped, and the next frame of the packet
        // is tried.
        if (nestegg_packet_data(packet, i, &data, &size) != 0) continue;
        if (vpx_codec_decode(&state->codec, data, static_cast<unsigned int>(size), nullptr, 0) != VPX_CODEC_OK)
            continue;
        vpx_codec_iter_t iter = nullptr;
        // Images are converted as the decoder hands them out, and the function returns at the
        // first one that converts.
        while (const vpx_image_t* image = vpx_codec_get_frame(&state->codec, &iter)) {
            if (Webm_ConvertPicture(image, state->width, state->height, pixels) == 0) return true;
        }
    }
    return false;
}

QV_EXPORT int32_t WINAPI QVWEBM_DECODE(Pixel32* pixels, uint32_t, uint32_t) {
    WebmDecoderState* state = g_webm_state;
    if (!state) return QVWEBM_NOT_OPEN;
    if (!pixels) return QVWEBM_NO_BUFFER;
    // Once set, end_of_stream is only cleared by a new QVWEBM_OPEN.
    if (state->end_of_stream == 1) return QVWEBM_END_OF_STREAM;

    for (;;) {
        nestegg_packet* packet;
        // End of file (0) and a read error (negative) both end the stream.
        if (nestegg_read_packet(state->demuxer, &packet) <= 0) {
            state->end_of_stream = 1;
            return QVWEBM_END_OF_STREAM;
        }
        unsigned int track;
        // Packets of other tracks, such as audio, are freed unread, and the loop moves on.
        if (nestegg_packet_track(packet, &track) != 0 || track != state->video_track) {
            nestegg_free_packet(packet);
            continue;
        }
        // The timestamp is stored before decoding, so QVWEBM_GETPOS reports this packet even when
        // it shows no picture.
        nestegg_packet_tstamp(packet, &state->last_timestamp_ns);
        const bool shown = Webm_DecodePacket(state, packet, pixels);
        nestegg_free_packet(packet);
        // A packet with no converted picture makes the loop read the next one, so a call returns
        // only with a picture or at the end.
        if (shown) return QVWEBM_OK;
    }
}
