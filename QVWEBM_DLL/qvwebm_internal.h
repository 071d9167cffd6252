// The decoder state behind QVWEBM's exports and the file input beneath the
// demuxer.
#ifndef QVWEBM_INTERNAL_H
#define QVWEBM_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vpx/vpx_decoder.h>

#include "nestegg/nestegg.h"
#include "qvwebm.h"

// Everything known about the one open file.
struct WebmDecoderState {
    FILE* file;              // opened "rb" with a 4 MiB buffer
    nestegg* demuxer;        // reads `file` through the WebmIo_ callbacks
    vpx_codec_ctx_t codec;   // valid while decoder_ready is 1
    uint32_t video_track;    // the first video track, counted from 0
    uint32_t width;          // the track's PixelWidth
    uint32_t height;         // the track's PixelHeight
    int32_t decoder_ready;
    int32_t end_of_stream;   // latched once the demuxer delivers nothing more
    uint64_t last_timestamp_ns;  // of the last video packet read
    uint64_t duration_ns;        // 0 when the file gives none
};

// Null while nothing is open.
extern WebmDecoderState* g_webm_state;
// The stream that the callbacks read; their userdata is its address.
extern FILE* g_webm_io_file;

enum { WEBM_IO_BUFFER_SIZE = 4 * 1024 * 1024 };

// nestegg_io callbacks over the stream in *(FILE**)userdata. Positions are
// signed 32-bit: the plug-in reads files below 2 GiB.
int WebmIo_Read(void* buffer, size_t length, void* userdata);
int WebmIo_Seek(int64_t offset, int origin, void* userdata);
int64_t WebmIo_Tell(void* userdata);

// Converts the overlap of `image` and the track's width x height into
// `pixels` (row stride width * 4). 0 when something was written.
int Webm_ConvertPicture(const vpx_image_t* image, uint32_t width, uint32_t height, Pixel32* pixels);

#endif
