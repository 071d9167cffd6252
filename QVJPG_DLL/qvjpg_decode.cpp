// Decoding of a loaded image: the scanline loop shared by the colour and
// the alpha decode, each with its own packing.
#include "qvjpg.h"
#include "qvjpg_internal.h"

// Reads every scanline of the loaded image into one reused sample row and
// packs it into the destination rows, then finishes decompression, which
// puts the decompressor back into its start state. With no packer no row is
// read, and finishing fails for the unread rows, leaving the image loaded.
static int32_t Jpeg_DecodeRows(Pixel32* destination, int32_t stride, Jpeg_RowPacker pack) {
    JpegDecoderState* state = &g_decoder_state;
    j_decompress_ptr decompressor = &state->decompressor;
    // Outside the calling order: no decompressor, or one that a library error
    // stopped in the middle of an image.
    if (!decompressor->mem || state->stopped_midway) return -1;

    if (setjmp(state->error_manager.jump_buffer)) return -1;

    JDIMENSION width = decompressor->output_width;
    JDIMENSION samples_per_row = width * (JDIMENSION)decompressor->output_components + 16;
    JSAMPARRAY sample_row =
        decompressor->mem->alloc_sarray((j_common_ptr)decompressor, JPOOL_IMAGE, samples_per_row, 1);
    if (pack) {
        state->stopped_midway = true;  // until every row has been read
        uint8_t* row = (uint8_t*)destination;
        while (decompressor->output_scanline < decompressor->output_height) {
            jpeg_read_scanlines(decompressor, sample_row, 1);
            pack(sample_row[0], (Pixel32*)row, width);
            row += stride;
        }
    }
    jpeg_finish_decompress(decompressor);
    state->stopped_midway = false;
    return 0;
}

QV_EXPORT int32_t WINAPI QVJPG_DECODE(Pixel32* destination, int32_t stride, int32_t vector_flag) {
    const jpeg_decompress_struct& decompressor = g_decoder_state.decompressor;
    Jpeg_RowPacker pack = Jpeg_PackGrey;
    if (decompressor.out_color_components == 3) {
        if (decompressor.output_width % 4 != 0)
            pack = Jpeg_PackRgbSingle;
        else if ((vector_flag & 0xFF) != 0)
            pack = Jpeg_PackRgbVector;
        else
            pack = Jpeg_PackRgbUnrolled;
    }
    return Jpeg_DecodeRows(destination, stride, pack);
}

QV_EXPORT int32_t WINAPI QVJPG_DECODEALPHA(Pixel32* destination, int32_t stride, int32_t) {
    bool grey = g_decoder_state.decompressor.out_color_components == 1;
    return Jpeg_DecodeRows(destination, stride, grey ? Jpeg_PackAlpha : NULL);
}
