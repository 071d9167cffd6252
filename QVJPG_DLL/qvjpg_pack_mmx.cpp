// The MMX packer. Only this file is compiled for MMX and SSE (PSHUFW is one
// of SSE's integer instructions); the host selects it only on processors
// that have them.
#include <string.h>
#include <xmmintrin.h>

#include "qvjpg_internal.h"

// Two pixels from the 4 samples at each of p and p + 3: every load takes a
// pixel's R, G, B and the next R, the words are reordered to B, G, R, next R,
// and the saturating add of 255 turns each pixel's fourth byte into 255.
static inline __m64 Jpeg_PackPair(const JSAMPLE* p, __m64 zero, __m64 opaque) {
    uint32_t first, second;
    memcpy(&first, p, 4);
    memcpy(&second, p + 3, 4);
    __m64 a = _mm_shuffle_pi16(_mm_unpacklo_pi8(_mm_cvtsi32_si64((int)first), zero), _MM_SHUFFLE(3, 0, 1, 2));
    __m64 b = _mm_shuffle_pi16(_mm_unpacklo_pi8(_mm_cvtsi32_si64((int)second), zero), _MM_SHUFFLE(3, 0, 1, 2));
    return _mm_adds_pu8(_mm_packs_pu16(a, b), opaque);
}

typedef int Jpeg_UnalignedM64 __attribute__((vector_size(8), may_alias, aligned(1)));

void Jpeg_PackRgbVector(const JSAMPLE* samples, Pixel32* row, JDIMENSION width) {
    const __m64 zero = _mm_setzero_si64();
    const __m64 opaque = _mm_set_pi8((char)0xFF, 0, 0, 0, (char)0xFF, 0, 0, 0);
    Jpeg_UnalignedM64* out = (Jpeg_UnalignedM64*)row;
    for (JDIMENSION x = 0; x < width; x += 4, samples += 12, out += 2) {
        out[0] = (Jpeg_UnalignedM64)Jpeg_PackPair(samples, zero, opaque);
        out[1] = (Jpeg_UnalignedM64)Jpeg_PackPair(samples + 6, zero, opaque);
    }
    _mm_empty();
}
