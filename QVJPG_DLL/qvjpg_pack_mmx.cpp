// The MMX packer. The host selects it on processors with MMX and PSHUFW,
// which may lack SSE: the loop is written out in MMX and PSHUFW
// instructions, so that no compiler choice can bring in SSE code (with the
// intrinsics, PSHUFW needs -msse, and that lets the compiler move the
// 4-byte loads through xmm registers and the stack). The file is compiled
// for plain i686 (with -mmmx only); the DLL check disassembles this
// function and refuses any xmm register in it.
#include "qvjpg_internal.h"

// Per step four pixels from 12 samples, as two pairs. Each pixel's load
// takes its R, G, B and the next R straight from the row (MOVD), widens them
// to words with zeros (PUNPCKLBW) and reorders the words to B, G, R, next R
// (PSHUFW 0xC6); a pair is packed to 8 bytes (PACKUSWB, no value changes),
// and the saturating add of 0xFF000000 in each pixel (PADDUSB) makes its
// fourth byte 255. The last load of a row reads one sample past the row's
// last pixel, into the slack that the sample row keeps behind it.
void Jpeg_PackRgbVector(const JSAMPLE* samples, Pixel32* row, JDIMENSION width) {
    if (width < 4) return;
    JDIMENSION steps = width / 4;
    __asm__ volatile(
        "pxor      %%mm7, %%mm7\n\t"        // zero
        "pcmpeqb   %%mm6, %%mm6\n\t"
        "pslld     $24, %%mm6\n\t"          // 0xFF000000 in each half: the opaque bytes
        "1:\n\t"
        "movd      (%[s]), %%mm0\n\t"
        "movd      3(%[s]), %%mm1\n\t"
        "movd      6(%[s]), %%mm2\n\t"
        "movd      9(%[s]), %%mm3\n\t"
        "punpcklbw %%mm7, %%mm0\n\t"
        "punpcklbw %%mm7, %%mm1\n\t"
        "punpcklbw %%mm7, %%mm2\n\t"
        "punpcklbw %%mm7, %%mm3\n\t"
        "pshufw    $0xC6, %%mm0, %%mm0\n\t"
        "pshufw    $0xC6, %%mm1, %%mm1\n\t"
        "pshufw    $0xC6, %%mm2, %%mm2\n\t"
        "pshufw    $0xC6, %%mm3, %%mm3\n\t"
        "packuswb  %%mm1, %%mm0\n\t"
        "packuswb  %%mm3, %%mm2\n\t"
        "paddusb   %%mm6, %%mm0\n\t"
        "paddusb   %%mm6, %%mm2\n\t"
        "movq      %%mm0, (%[d])\n\t"
        "movq      %%mm2, 8(%[d])\n\t"
        "add       $12, %[s]\n\t"
        "add       $16, %[d]\n\t"
        "dec       %[n]\n\t"
        "jnz       1b\n\t"
        "emms\n\t"
        : [s] "+r"(samples), [d] "+r"(row), [n] "+r"(steps)
        :
        : "memory", "cc", "mm0", "mm1", "mm2", "mm3", "mm6", "mm7");
}
