// QVJPG: JPEG data from the host's memory into its pixel buffers, in colour
// or as the alpha bytes of pixels it already holds.
#ifndef QVJPG_H
#define QVJPG_H

#include <stdint.h>

#include "qvcommon.h"

// Exports, by ordinal only:
//   1 QVJPG_DLLVER  2 QVJPG_INIT  3 QVJPG_LOAD  4 QVJPG_DECODE
//   5 QVJPG_DECODEALPHA  6 QVJPG_RELEASE
// The host calls QVJPG_INIT once, then for each image QVJPG_LOAD and one
// decoding call, and QVJPG_RELEASE at the end. The bytes given to QVJPG_LOAD
// are read in place and must stay valid until the decoding call returns.
QV_EXPORT int32_t WINAPI QVJPG_DLLVER(int32_t query);
QV_EXPORT int32_t WINAPI QVJPG_INIT(void);
QV_EXPORT int32_t WINAPI QVJPG_LOAD(const uint8_t* data, int32_t size, int32_t* width, int32_t* height);
// vector_flag: only the low byte counts; nonzero lets colour rows whose width
// is a multiple of 4 use MMX (the caller knows the processor has PSHUFW).
QV_EXPORT int32_t WINAPI QVJPG_DECODE(Pixel32* destination, int32_t stride, int32_t vector_flag);
// Writes only the alpha bytes, from a greyscale image; the third argument is
// not read.
QV_EXPORT int32_t WINAPI QVJPG_DECODEALPHA(Pixel32* destination, int32_t stride, int32_t unused);
QV_EXPORT int32_t WINAPI QVJPG_RELEASE(void);

// Function types of the exports, for hosts and tests.
typedef int32_t(WINAPI* QvjpgDllVerFn)(int32_t);
typedef int32_t(WINAPI* QvjpgInitFn)(void);
typedef int32_t(WINAPI* QvjpgLoadFn)(const uint8_t*, int32_t, int32_t*, int32_t*);
typedef int32_t(WINAPI* QvjpgDecodeFn)(Pixel32*, int32_t, int32_t);
typedef int32_t(WINAPI* QvjpgReleaseFn)(void);

#endif
