// MCI player: one movie at a time on the "MPEGVideo" device under a fixed
// alias, shown in a child window of the host's window.
#include <inttypes.h>
#include <stdio.h>

#include "qvmov_internal.h"

MciPlayer g_mci_player;

namespace {

// WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
const DWORD kDisplayWindowStyle = 0x56000000;
const DWORD kOpenFlags = MCI_OPEN_TYPE | MCI_OPEN_ELEMENT | MCI_OPEN_ALIAS | MCI_DGV_OPEN_WS | MCI_DGV_OPEN_PARENT;
const DWORD kPutFlags = MCI_DGV_RECT | MCI_DGV_PUT_DESTINATION;

void SendString(const char* command) { g_platform.mciSendStringA(command, nullptr, 0, nullptr); }

// The far corner of the rectangle, with the wrap-around of 32-bit registers.
LONG FarEdge(int32_t origin, int32_t extent) { return (LONG)(int32_t)((uint32_t)origin + (uint32_t)extent); }

}  // namespace

QV_EXPORT int32_t WINAPI QVMCI_STOP() {
    SendString("stop qvmcimovie");
    return 0;
}

QV_EXPORT int32_t WINAPI QVMCI_RELEASE() {
    SendString("stop qvmcimovie");
    SendString("close qvmcimovie");
    return 0;
}

QV_EXPORT int32_t WINAPI QVMCI_PLAYA(HWND window, const char* path, int32_t x, int32_t y, int32_t width,
                                     int32_t height) {
    MciPlayer& m = g_mci_player;
    QVMCI_RELEASE();

    m.open_parms.lpstrDeviceType = const_cast<char*>("MPEGVideo");
    m.open_parms.lpstrElementName = const_cast<char*>(path);
    m.open_parms.lpstrAlias = const_cast<char*>("qvmcimovie");
    m.open_parms.dwStyle = kDisplayWindowStyle;
    m.open_parms.hWndParent = window;
    if (g_platform.mciSendCommandA(0, MCI_OPEN, kOpenFlags, (DWORD_PTR)&m.open_parms) != 0) return 0;
    const MCIDEVICEID device = m.open_parms.wDeviceID;

    m.put_parms.rc.left = x;
    m.put_parms.rc.top = y;
    m.put_parms.rc.right = FarEdge(x, width);
    m.put_parms.rc.bottom = FarEdge(y, height);
    g_platform.mciSendCommandA(device, MCI_PUT, kPutFlags, (DWORD_PTR)&m.put_parms);

    // Plays from the start to the end without waiting; the device posts
    // MM_MCINOTIFY to the window when it is done.
    m.play_parms.dwCallback = (DWORD_PTR)window;
    g_platform.mciSendCommandA(device, MCI_PLAY, MCI_NOTIFY, (DWORD_PTR)&m.play_parms);

    m.opened = 1;
    return 1;
}

QV_EXPORT int32_t WINAPI QVMCI_SETVOLUME(int32_t level) {
    if (g_mci_player.opened == 0) return -1;
    // The device's scale runs to 1000; levels are not clamped. 64 bits keep
    // the sign of levels beyond the 32-bit product.
    const int64_t volume = (int64_t)level * 1000 / 256;
    char command[64];
    snprintf(command, sizeof command, "setaudio qvmcimovie volume to %" PRId64, volume);
    SendString(command);
    return 0;
}
