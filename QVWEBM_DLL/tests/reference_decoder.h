// The pictures of a WebM file's first video track, decoded without the
// plug-in: mkvparser's own file reader, libvpx and libyuv called directly.
#ifndef QVWEBM_REFERENCE_DECODER_H
#define QVWEBM_REFERENCE_DECODER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "qvcommon.h"

struct ReferencePicture {
    std::vector<Pixel32> pixels;  // d_w x d_h, A = 255
    int width, height;
    uint64_t time_ms;  // of the packet
};

struct ReferenceVideo {
    int track_width = 0, track_height = 0;
    std::vector<std::vector<uint8_t>> frames;  // the compressed frames, in order
    std::vector<ReferencePicture> pictures;    // the first convertible picture of each packet
};

// False when the file or its first video track cannot be read.
bool DecodeReference(const std::string& path, ReferenceVideo* video);

#endif
