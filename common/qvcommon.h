// Conventions shared by the plug-ins, and the few platform differences
// between the Windows build and the native i386 developer build.
#ifndef QV_COMMON_H
#define QV_COMMON_H

#include <stdint.h>
#include <stdlib.h>

#ifdef _WIN32
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#  define QV_EXPORT extern "C"
#else
// The developer build keeps the Windows calling convention: GCC supports
// stdcall on i386 Linux, so the same function types work on both builds.
#  define WINAPI __attribute__((stdcall))
#  define APIENTRY WINAPI
#  define QV_EXPORT extern "C" __attribute__((visibility("default")))
typedef int BOOL;
typedef void* HINSTANCE;
typedef unsigned long DWORD;
typedef void* LPVOID;
#  ifndef TRUE
#    define TRUE 1
#    define FALSE 0
#  endif
#endif

// Version reported by the version queries when asked with 0.
enum { PLUGIN_VERSION = 1000 };

// One pixel, the little-endian value 0xAARRGGBB: bytes B, G, R, A in memory.
typedef uint32_t Pixel32;

// Host-owned rows of Pixel32: the first pixel of the top row and the distance
// in bytes from one row to the next (negative for a bottom-up buffer).
struct PixelBuffer {
    Pixel32* first;
    int32_t stride;
};

// Returns a block that the host allocated from the process's default heap.
// The developer build's host allocates such blocks with malloc.
static inline void ProcessHeap_Free(void* block) {
#ifdef _WIN32
    HeapFree(GetProcessHeap(), 0, block);
#else
    free(block);
#endif
}

// Loading a plug-in starts nothing: DllMain only says yes.
#ifdef _WIN32
#  define QV_DEFINE_DLLMAIN() \
    extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#else
#  define QV_DEFINE_DLLMAIN()
#endif

static inline Pixel32 MakePixel32(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return (Pixel32)b | ((Pixel32)g << 8) | ((Pixel32)r << 16) | ((Pixel32)a << 24);
}

#endif
