// Inside QVJPG: the process-wide decompressor, its jump-back error manager,
// the memory source routines and the row packers.
//
// The error manager returns to the calling export with longjmp. Every
// function that arms the recovery point, and everything the library can jump
// out of, is kept C-like: no object with a destructor may be alive between
// setjmp and a library call, since longjmp would skip its destructor.
#ifndef QVJPG_INTERNAL_H
#define QVJPG_INTERNAL_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <jpeglib.h>

#include "qvcommon.h"

// The library's standard error manager, except that a fatal error jumps back
// to the export in progress. `manager` comes first, so the decompressor's
// `err` also points at the whole record.
struct JumpErrorManager {
    jpeg_error_mgr manager;
    jmp_buf jump_buffer;
};

struct JpegDecoderState {
    // Created by QVJPG_INIT, destroyed by QVJPG_RELEASE, reused for every
    // image in between. Absent (mem is null) before, after and on a failed
    // QVJPG_INIT.
    jpeg_decompress_struct decompressor;
    JumpErrorManager error_manager;
    // The caller's JPEG data, set by each QVJPG_LOAD; the host owns it.
    const uint8_t* data;
    int32_t data_size;
    // A decoding call ended in a library error while reading rows; the
    // library must not go on with this image. QVJPG_LOAD clears it.
    bool stopped_midway;
};

// All zero when the plug-in is loaded.
extern JpegDecoderState g_decoder_state;

// error_exit of the error manager: resumes at the recovery point with 1.
void Jpeg_ErrorExit(j_common_ptr object);

// Source manager routines over g_decoder_state.data.
void JpegSrc_InitSource(j_decompress_ptr decompressor);
boolean JpegSrc_FillInputBuffer(j_decompress_ptr decompressor);
void JpegSrc_SkipInputData(j_decompress_ptr decompressor, long count);
void JpegSrc_TermSource(j_decompress_ptr decompressor);

// Row packers: `samples` is one scanline of the library's output, `row` the
// destination row of `width` pixels.
typedef void (*Jpeg_RowPacker)(const JSAMPLE* samples, Pixel32* row, JDIMENSION width);
// R, G, B samples to opaque pixels, one pixel per step (any width).
void Jpeg_PackRgbSingle(const JSAMPLE* samples, Pixel32* row, JDIMENSION width);
// The same four pixels per step; width a multiple of 4.
void Jpeg_PackRgbUnrolled(const JSAMPLE* samples, Pixel32* row, JDIMENSION width);
// The same with MMX and PSHUFW; width a multiple of 4, and the samples
// followed by at least one readable byte. Clears the MMX state on return.
void Jpeg_PackRgbVector(const JSAMPLE* samples, Pixel32* row, JDIMENSION width);
// Sample x to an opaque grey pixel x.
void Jpeg_PackGrey(const JSAMPLE* samples, Pixel32* row, JDIMENSION width);
// Sample x to the alpha byte of pixel x; B, G and R stay as they are.
void Jpeg_PackAlpha(const JSAMPLE* samples, Pixel32* row, JDIMENSION width);

#endif
