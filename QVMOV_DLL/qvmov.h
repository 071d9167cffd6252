// QVMOV: movies played by Windows in a host window (DirectShow or the MCI
// "MPEGVideo" device), and AVI frames drawn into a 32-bit bitmap.
// Three families of exports, each with its own state; all of them use the
// standard calling convention.
#ifndef QVMOV_H
#define QVMOV_H

#include <stdint.h>

#include "qvcommon.h"

// DirectShow player. The host initialises COM on the calling thread.
QV_EXPORT int32_t WINAPI QVMOV_DLLVER(int32_t query);
QV_EXPORT int32_t WINAPI QVMOV_RELEASE();
QV_EXPORT int32_t WINAPI QVMOV_PLAY(HWND owner, const WCHAR* path, int32_t x, int32_t y, int32_t width,
                                    int32_t height, int32_t volume, int32_t use_vmr9);
QV_EXPORT int32_t WINAPI QVMOV_STOP();
QV_EXPORT int32_t WINAPI QVMOV_EVENT();
QV_EXPORT int32_t WINAPI QVMOV_SETPOS(int32_t x, int32_t y, int32_t width, int32_t height);
QV_EXPORT int32_t WINAPI QVMOV_SETVOLUME(int32_t level);

// MCI player; also exported as QVMCI_PLAYW, with the same narrow path.
QV_EXPORT int32_t WINAPI QVMCI_RELEASE();
QV_EXPORT int32_t WINAPI QVMCI_PLAYA(HWND window, const char* path, int32_t x, int32_t y, int32_t width,
                                     int32_t height);
QV_EXPORT int32_t WINAPI QVMCI_STOP();
QV_EXPORT int32_t WINAPI QVMCI_SETVOLUME(int32_t level);

// AVI frame reader.
QV_EXPORT int32_t WINAPI QVAVI_RELEASE();
QV_EXPORT int32_t WINAPI QVAVI_INIT();
QV_EXPORT int32_t WINAPI QVAVI_LOADW(const WCHAR* path);
QV_EXPORT int32_t WINAPI QVAVI_LOADA(const char* path);
QV_EXPORT int32_t WINAPI QVAVI_READY(HWND window, int32_t* width, int32_t* height, int32_t* frames,
                                     void** bits);
QV_EXPORT int32_t WINAPI QVAVI_DRAW(int32_t frame, int32_t width, int32_t height);
QV_EXPORT int32_t WINAPI QVAVI_CLOSE();

// Ordinals of the export table (every export also carries its name), and
// the function types through which a host calls them.
enum {
    QVMOV_ORD_DLLVER = 1, QVMOV_ORD_RELEASE, QVMOV_ORD_PLAY, QVMOV_ORD_STOP, QVMOV_ORD_EVENT, QVMOV_ORD_SETPOS,
    QVMOV_ORD_SETVOLUME, QVMCI_ORD_RELEASE, QVMCI_ORD_PLAYW, QVMCI_ORD_PLAYA, QVMCI_ORD_STOP, QVMCI_ORD_SETVOLUME,
    QVAVI_ORD_RELEASE, QVAVI_ORD_INIT, QVAVI_ORD_LOADW, QVAVI_ORD_LOADA, QVAVI_ORD_READY, QVAVI_ORD_DRAW,
    QVAVI_ORD_CLOSE
};
typedef int32_t(WINAPI* QVMOV_NOARGS_FN)();  // every export without arguments
typedef int32_t(WINAPI* QVMOV_INT_FN)(int32_t value);  // DLLVER, SETVOLUME of both players
typedef int32_t(WINAPI* QVMOV_PLAY_FN)(HWND owner, const WCHAR* path, int32_t x, int32_t y, int32_t width,
                                       int32_t height, int32_t volume, int32_t use_vmr9);
typedef int32_t(WINAPI* QVMOV_SETPOS_FN)(int32_t x, int32_t y, int32_t width, int32_t height);
typedef int32_t(WINAPI* QVMCI_PLAY_FN)(HWND window, const char* path, int32_t x, int32_t y, int32_t width,
                                       int32_t height);
typedef int32_t(WINAPI* QVAVI_LOADW_FN)(const WCHAR* path);
typedef int32_t(WINAPI* QVAVI_LOADA_FN)(const char* path);
typedef int32_t(WINAPI* QVAVI_READY_FN)(HWND window, int32_t* width, int32_t* height, int32_t* frames, void** bits);
typedef int32_t(WINAPI* QVAVI_DRAW_FN)(int32_t frame, int32_t width, int32_t height);

#endif
