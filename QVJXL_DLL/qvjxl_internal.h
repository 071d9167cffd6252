// Internal state and exports of QVJXL, visible to its tests.
#ifndef QVJXL_INTERNAL_H
#define QVJXL_INTERNAL_H

#include <stddef.h>

#include <jxl/decode.h>

#include "qvjxl.h"

// The calling thread's open image. Every thread's record starts all zero;
// an image is open while `decoder` is set.
struct ThreadDecodeState {
    JxlDecoder* decoder;
    void* runner;               // resizable parallel runner attached to `decoder`
    uint32_t input_size;
    const uint8_t* input;       // the host's bytes, read in place
    JxlBasicInfo basic_info;    // kept after release; read only while `decoder` is set
    int32_t decode_failed;      // 1 once decoding this image failed: it is not run again
    int32_t has_header;         // 1 once QVJXL_LOAD read this image's header into basic_info
};

ThreadDecodeState* Jxl_ThreadState();

// Byte count of the decoded RGBA image, exactly; false when this process
// cannot address that many bytes.
bool Jxl_OutputBytes(const JxlBasicInfo& info, size_t* bytes);

// Writes `rows` rows of RGBA pixels as Pixel32 (B, G, R, A) to `dest`, one
// row every `dest_stride` bytes.
void Jxl_CopyRows(const uint8_t* rgba, uint32_t width, int32_t rows, uint8_t* dest, int32_t dest_stride);

QV_EXPORT int32_t WINAPI QVJXL_DLLVER(void);
QV_EXPORT int32_t WINAPI QVJXL_LOAD(const uint8_t* data, uint32_t size, uint32_t* out_width,
                                    uint32_t* out_height, uint8_t* out_opaque);
QV_EXPORT int32_t WINAPI QVJXL_DECODE(Pixel32* dest, int32_t max_rows, int32_t dest_stride);
QV_EXPORT int32_t WINAPI QVJXL_RESERVED(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                        uint32_t);
QV_EXPORT int32_t WINAPI QVJXL_RELEASE(void);

#endif
