// The single decompressor of QVJPG: creation, loading of an image, release,
// and the error manager that turns the library's fatal errors into results.
#include <stdlib.h>

#include "qvjpg.h"
#include "qvjpg_internal.h"

JpegDecoderState g_decoder_state;

void Jpeg_ErrorExit(j_common_ptr object) {
    JumpErrorManager* errors = (JumpErrorManager*)object->err;
    longjmp(errors->jump_buffer, 1);
}

// Destroys the decompressor with everything the library holds for it and
// gives back the source manager record. Harmless when it is absent.
static void Jpeg_DestroyDecompressor(JpegDecoderState* state) {
    jpeg_source_mgr* source = state->decompressor.src;
    jpeg_destroy_decompress(&state->decompressor);
    state->decompressor.src = NULL;
    free(source);
    state->stopped_midway = false;
}

QV_EXPORT int32_t WINAPI QVJPG_DLLVER(int32_t query) {
    return query == 0 ? PLUGIN_VERSION : 0;
}

QV_EXPORT int32_t WINAPI QVJPG_INIT(void) {
    JpegDecoderState* state = &g_decoder_state;
    // Calling it again without QVJPG_RELEASE starts afresh instead of
    // leaking the earlier decompressor.
    Jpeg_DestroyDecompressor(state);

    state->decompressor.err = jpeg_std_error(&state->error_manager.manager);
    state->error_manager.manager.error_exit = Jpeg_ErrorExit;
    if (setjmp(state->error_manager.jump_buffer)) {
        jpeg_destroy_decompress(&state->decompressor);
        return -1;
    }
    jpeg_create_decompress(&state->decompressor);

    jpeg_source_mgr* source = (jpeg_source_mgr*)calloc(1, sizeof(jpeg_source_mgr));
    if (!source) {
        jpeg_destroy_decompress(&state->decompressor);
        return -2;
    }
    source->init_source = JpegSrc_InitSource;
    source->fill_input_buffer = JpegSrc_FillInputBuffer;
    source->skip_input_data = JpegSrc_SkipInputData;
    source->resync_to_restart = jpeg_resync_to_restart;
    source->term_source = JpegSrc_TermSource;
    state->decompressor.src = source;
    return 0;
}

QV_EXPORT int32_t WINAPI QVJPG_LOAD(const uint8_t* data, int32_t size, int32_t* width, int32_t* height) {
    JpegDecoderState* state = &g_decoder_state;
    state->data = data;
    state->data_size = size;
    if (!state->decompressor.mem) return -1;  // no QVJPG_INIT since the last release
    state->stopped_midway = false;            // an unfinished image is aborted below

    if (setjmp(state->error_manager.jump_buffer)) {
        jpeg_abort_decompress(&state->decompressor);
        return -1;
    }
    // The source never suspends, and with require_image an image-less stream
    // is a fatal error: the result needs no look.
    jpeg_read_header(&state->decompressor, TRUE);
    jpeg_start_decompress(&state->decompressor);
    *width = (int32_t)state->decompressor.output_width;
    *height = (int32_t)state->decompressor.output_height;
    return 0;
}

QV_EXPORT int32_t WINAPI QVJPG_RELEASE(void) {
    Jpeg_DestroyDecompressor(&g_decoder_state);
    return 0;
}
