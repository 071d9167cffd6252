// QVJXL: decodes one JPEG XL image per host thread into the host's rows.
#include "qvjxl_internal.h"

#include <stdint.h>
#include <stdlib.h>

#include <jxl/resizable_parallel_runner.h>

namespace {

// Plain data with no constructor or destructor: every thread's record starts
// zeroed, and nothing happens to it when the thread ends.
thread_local ThreadDecodeState t_state;

// Interleaved 8-bit R, G, B, A, rows with no gap between them.
const JxlPixelFormat kRgbaFormat = {4, JXL_TYPE_UINT8, JXL_LITTLE_ENDIAN, 0};

void Jxl_ReleaseImage(ThreadDecodeState& s) {
    // The runner first: this ends and joins its workers.
    if (s.runner) {
        JxlResizableParallelRunnerDestroy(s.runner);
        s.runner = nullptr;
    }
    if (s.decoder) {
        JxlDecoderDestroy(s.decoder);
        s.decoder = nullptr;
    }
    s.input = nullptr;
    s.input_size = 0;
    s.decode_failed = 0;
    s.has_header = 0;
}

bool Jxl_WithinLimit(const JxlBasicInfo& info) {
    return info.xsize <= QVJXL_MAX_SIDE && info.ysize <= QVJXL_MAX_SIDE;
}

}  // namespace

ThreadDecodeState* Jxl_ThreadState() { return &t_state; }

bool Jxl_OutputBytes(const JxlBasicInfo& info, size_t* bytes) {
    // Two 32-bit factors cannot overflow 64 bits; the limit keeps the final
    // count within what a single allocation of this process may be.
    const uint64_t pixels = (uint64_t)info.xsize * info.ysize;
    if (pixels > (uint64_t)PTRDIFF_MAX / 4) return false;
    *bytes = (size_t)(pixels * 4);
    return true;
}

void Jxl_CopyRows(const uint8_t* rgba, uint32_t width, int32_t rows, uint8_t* dest, int32_t dest_stride) {
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* src = rgba + (size_t)y * width * 4;
        uint8_t* out = dest + (ptrdiff_t)y * dest_stride;
        for (uint32_t x = 0; x < width; ++x, src += 4, out += 4) {
            out[0] = src[2];
            out[1] = src[1];
            out[2] = src[0];
            out[3] = src[3];
        }
    }
}

QV_EXPORT int32_t WINAPI QVJXL_DLLVER(void) { return 0; }

QV_EXPORT int32_t WINAPI QVJXL_RESERVED(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    return 0;
}

QV_EXPORT int32_t WINAPI QVJXL_RELEASE(void) {
    Jxl_ReleaseImage(t_state);
    return 0;
}

QV_EXPORT int32_t WINAPI QVJXL_LOAD(const uint8_t* data, uint32_t size, uint32_t* out_width,
                                    uint32_t* out_height, uint8_t* out_opaque) {
    *out_width = 0;
    *out_height = 0;
    *out_opaque = 0;
    ThreadDecodeState& s = t_state;
    // The host releases every image before it loads the next; one it left
    // open is released here rather than leaked.
    Jxl_ReleaseImage(s);

    s.decoder = JxlDecoderCreate(nullptr);
    if (!s.decoder) return QVJXL_BAD_IMAGE;
    s.runner = JxlResizableParallelRunnerCreate(nullptr);
    if (!s.runner) {
        JxlDecoderDestroy(s.decoder);
        s.decoder = nullptr;
        return QVJXL_BAD_IMAGE;
    }
    if (JxlDecoderSetParallelRunner(s.decoder, JxlResizableParallelRunner, s.runner) != JXL_DEC_SUCCESS)
        return QVJXL_BAD_IMAGE;
    JxlDecoderSubscribeEvents(s.decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);

    // The input stays open: data that ends too early shows as
    // JXL_DEC_NEED_MORE_INPUT instead of being waited for.
    s.input = data;
    s.input_size = size;
    if (JxlDecoderSetInput(s.decoder, s.input, s.input_size) != JXL_DEC_SUCCESS) return QVJXL_BAD_IMAGE;
    if (JxlDecoderProcessInput(s.decoder) != JXL_DEC_BASIC_INFO) return QVJXL_BAD_IMAGE;
    if (JxlDecoderGetBasicInfo(s.decoder, &s.basic_info) != JXL_DEC_SUCCESS) return QVJXL_BAD_IMAGE;
    s.has_header = 1;
    if (!Jxl_WithinLimit(s.basic_info)) return QVJXL_TOO_LARGE;

    *out_width = s.basic_info.xsize;
    *out_height = s.basic_info.ysize;
    *out_opaque = s.basic_info.alpha_bits == 0 ? 1 : 0;
    return QVJXL_OK;
}

QV_EXPORT int32_t WINAPI QVJXL_DECODE(Pixel32* dest, int32_t max_rows, int32_t dest_stride) {
    ThreadDecodeState& s = t_state;
    if (!s.decoder) return QVJXL_NO_IMAGE;
    // A decoder whose decoding failed may still point at that call's freed
    // buffer: it is never run again, only released.
    if (s.decode_failed) return QVJXL_INCOMPLETE;
    // A load that returned 101 read no header of this image: basic_info
    // still holds the thread's previous image's, and a buffer sized by it
    // (up to 256 MiB) would only be refused by the decoder, which refuses
    // every buffer before the header. Refused here without allocating.
    if (!s.has_header) return QVJXL_BUFFER_REFUSED;

    size_t bytes;
    if (!Jxl_OutputBytes(s.basic_info, &bytes)) return QVJXL_NO_BUFFER;
    uint8_t* rgba = (uint8_t*)malloc(bytes);
    if (!rgba) return QVJXL_NO_BUFFER;
    // An image that QVJXL_LOAD refused as too large reported no size to the
    // host, whose rows cannot hold it.
    if (!Jxl_WithinLimit(s.basic_info) ||
        JxlDecoderSetImageOutBuffer(s.decoder, &kRgbaFormat, rgba, bytes) != JXL_DEC_SUCCESS) {
        free(rgba);
        return QVJXL_BUFFER_REFUSED;
    }

    const uint32_t width = s.basic_info.xsize;
    const uint32_t height = s.basic_info.ysize;
    JxlResizableParallelRunnerSetThreads(s.runner, JxlResizableParallelRunnerSuggestThreads(width, height));

    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(s.decoder);
        if (status == JXL_DEC_SUCCESS) break;
        if (status != JXL_DEC_FULL_IMAGE) {
            // Damaged or cut data, or a further animation frame asking
            // for a buffer of its own.
            free(rgba);
            s.decode_failed = 1;
            return QVJXL_INCOMPLETE;
        }
    }

    const int32_t rows = max_rows < (int32_t)height ? max_rows : (int32_t)height;
    Jxl_CopyRows(rgba, width, rows, (uint8_t*)dest, dest_stride);
    free(rgba);
    Jxl_ReleaseImage(s);
    return QVJXL_OK;
}
