// QVJXL: JPEG XL images from memory into the host's pixel buffers, one open
// image per calling thread.
#ifndef QVJXL_H
#define QVJXL_H

#include <stdint.h>

#include "qvcommon.h"

// Results of QVJXL_LOAD and QVJXL_DECODE.
enum {
    QVJXL_OK = 0,
    QVJXL_NO_IMAGE = 1,         // QVJXL_DECODE: no image is open on this thread
    QVJXL_NO_BUFFER = 2,        // the decoded image cannot be held in memory
    QVJXL_BUFFER_REFUSED = 3,   // the decoder refuses the output buffer
    QVJXL_INCOMPLETE = 4,       // decoding ended without a complete image
    QVJXL_BAD_IMAGE = 101,      // QVJXL_LOAD: no decoder, or no image header in the data
    QVJXL_TOO_LARGE = 102,      // QVJXL_LOAD: wider or higher than QVJXL_MAX_SIDE
};

// The largest width and height that QVJXL_LOAD accepts.
enum { QVJXL_MAX_SIDE = 8192 };

// Export ordinals (the plug-in's own exports have no names in the DLL).
enum {
    QVJXL_ORDINAL_DLLVER = 1,
    QVJXL_ORDINAL_LOAD = 2,
    QVJXL_ORDINAL_DECODE = 3,
    QVJXL_ORDINAL_RESERVED = 4,
    QVJXL_ORDINAL_RELEASE = 5,
};

typedef int32_t(WINAPI* QvjxlDllVerFn)(void);
typedef int32_t(WINAPI* QvjxlLoadFn)(const uint8_t* data, uint32_t size, uint32_t* out_width,
                                      uint32_t* out_height, uint8_t* out_opaque);
typedef int32_t(WINAPI* QvjxlDecodeFn)(Pixel32* dest, int32_t max_rows, int32_t dest_stride);
typedef int32_t(WINAPI* QvjxlReservedFn)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                          uint32_t);
typedef int32_t(WINAPI* QvjxlReleaseFn)(void);

#endif
