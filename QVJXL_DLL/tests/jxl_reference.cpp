/*
 * Decodes an image with libjxl alone into tightly packed RGBA, giving the tests the pixels that
 * QVJXL's output is compared against. The loop handles basic info, then the output buffer request,
 * and stops at the first full image.
 */
#include "jxl_reference.h"

#include <jxl/decode.h>

bool DecodeReference(const std::vector<uint8_t>& data, ReferenceImage* out) {
    JxlDecoder* dec = JxlDecoderCreate(nullptr);
    if (!dec) return false;
    const JxlPixelFormat format = {4, JXL_TYPE_UINT8, JXL_LITTLE_ENDIAN, 0};
    bool ok = JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) == JXL_DEC_SUCCESS &&
              JxlDecoderSetInput(dec, data.data(), data.size()) == JXL_DEC_SUCCESS;
    // With the input closed, cut data yields an error status, which hits the default case, rather
    // than waiting for more.
    JxlDecoderCloseInput(dec);
    bool done = false;
    while (ok && !done) {
        switch (JxlDecoderProcessInput(dec)) {
            case JXL_DEC_BASIC_INFO: {
                JxlBasicInfo info;
                ok = JxlDecoderGetBasicInfo(dec, &info) == JXL_DEC_SUCCESS;
                out->width = info.xsize;
                out->height = info.ysize;
                out->has_alpha = info.alpha_bits != 0;
                // The buffer is sized from the header before libjxl asks for it at
                // JXL_DEC_NEED_IMAGE_OUT_BUFFER.
                out->rgba.assign((size_t)info.xsize * info.ysize * 4, 0);
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
                ok = JxlDecoderSetImageOutBuffer(dec, &format, out->rgba.data(), out->rgba.size()) ==
                     JXL_DEC_SUCCESS;
                break;
            case JXL_DEC_FULL_IMAGE:
                // Stopping here leaves any later animation frames undecoded.
                done = true;
                break;
            default:
                ok = false;
        }
    }
    JxlDecoderDestroy(dec);
    return ok;
}
