// The source manager: the caller's JPEG data goes to the library in one
// piece, read in place. Past its end the library gets an end-of-image marker
// as often as it asks, so short data ends in a library error or a shortened
// image and never in a read outside the caller's bytes.
#include "qvjpg_internal.h"

static const JOCTET kEndMarker[2] = {0xFF, 0xD9};

void JpegSrc_InitSource(j_decompress_ptr decompressor) {
    decompressor->src->next_input_byte = g_decoder_state.data;
    decompressor->src->bytes_in_buffer = 0;
}

boolean JpegSrc_FillInputBuffer(j_decompress_ptr decompressor) {
    jpeg_source_mgr* source = decompressor->src;
    // The library asks again only once it has used up what it has, so the
    // data is still untouched exactly while the pointer stands at its start.
    if (source->next_input_byte == g_decoder_state.data && g_decoder_state.data_size > 0) {
        source->bytes_in_buffer = (size_t)g_decoder_state.data_size;
    } else {
        source->next_input_byte = kEndMarker;
        source->bytes_in_buffer = sizeof kEndMarker;
    }
    return TRUE;
}

void JpegSrc_SkipInputData(j_decompress_ptr decompressor, long count) {
    jpeg_source_mgr* source = decompressor->src;
    if (count <= 0) return;
    // A skip past the end stops there; the next read gets the end marker.
    size_t skip = (unsigned long)count < source->bytes_in_buffer ? (size_t)count : source->bytes_in_buffer;
    source->next_input_byte += skip;
    source->bytes_in_buffer -= skip;
}

void JpegSrc_TermSource(j_decompress_ptr) {
    // The data belongs to the host.
}
