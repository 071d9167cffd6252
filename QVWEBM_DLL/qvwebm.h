// QVWEBM: the video track of a WebM file, picture by picture, into the
// host's pixel buffer.
#ifndef QVWEBM_H
#define QVWEBM_H

#include <stdint.h>

#include "qvcommon.h"

// Opens `path` and reports the video track's size through `width` and
// `height` (either may be null). 0 opened, -1 failed. The other arguments
// are not read.
QV_EXPORT int32_t WINAPI QVWEBM_OPEN(const char* path, uint32_t unused1, uint32_t unused2, int32_t* width,
                                     int32_t* height, uint32_t unused3);
// Writes the next picture into `pixels` (width x height Pixel32, stride
// width * 4). 0 written, 1 end of stream, -1 nothing open, -2 no buffer.
QV_EXPORT int32_t WINAPI QVWEBM_DECODE(Pixel32* pixels, uint32_t unused1, uint32_t unused2);
// Milliseconds of the last picture's packet; -1 when nothing is open.
QV_EXPORT int64_t WINAPI QVWEBM_GETPOS(void);
// Milliseconds of the whole file, 0 when unknown; -1 when nothing is open.
QV_EXPORT int64_t WINAPI QVWEBM_GETDURATION(void);
// 0 released, -1 when nothing was open.
QV_EXPORT int32_t WINAPI QVWEBM_RELEASE(void);

// Result codes.
enum {
    QVWEBM_OK = 0,
    QVWEBM_END_OF_STREAM = 1,
    QVWEBM_FAILED = -1,
    QVWEBM_NOT_OPEN = -1,
    QVWEBM_NO_BUFFER = -2,
};

#endif
