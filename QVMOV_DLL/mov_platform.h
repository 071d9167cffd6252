// The one point through which the three players of QVMOV reach Windows:
// COM, MCI, AVIFile, DrawDib, GDI and USER. The DLL calls the real
// functions; a test puts recording fakes in their place. The interfaces that
// CoCreateInstance returns are called directly, so a fake CoCreateInstance
// hands out fake objects.
#ifndef QVMOV_PLATFORM_H
#define QVMOV_PLATFORM_H

#include "qvcommon.h"

#include <objbase.h>
#include <mmsystem.h>
#include <vfw.h>

struct MovPlatform {
    // COM
    decltype(&::CoCreateInstance) CoCreateInstance;
    // MCI of WINMM
    decltype(&::mciSendCommandA) mciSendCommandA;
    decltype(&::mciSendStringA) mciSendStringA;
    // AVIFile
    decltype(&::AVIFileInit) AVIFileInit;
    decltype(&::AVIFileExit) AVIFileExit;
    decltype(&::AVIStreamOpenFromFileA) AVIStreamOpenFromFileA;
    decltype(&::AVIStreamOpenFromFileW) AVIStreamOpenFromFileW;
    decltype(&::AVIStreamInfoA) AVIStreamInfoA;
    decltype(&::AVIStreamLength) AVIStreamLength;
    decltype(&::AVIStreamGetFrameOpen) AVIStreamGetFrameOpen;
    decltype(&::AVIStreamGetFrame) AVIStreamGetFrame;
    decltype(&::AVIStreamGetFrameClose) AVIStreamGetFrameClose;
    decltype(&::AVIStreamRelease) AVIStreamRelease;
    // DrawDib
    decltype(&::DrawDibOpen) DrawDibOpen;
    decltype(&::DrawDibDraw) DrawDibDraw;
    decltype(&::DrawDibClose) DrawDibClose;
    // USER and GDI
    decltype(&::GetDC) GetDC;
    decltype(&::ReleaseDC) ReleaseDC;
    decltype(&::CreateDIBSection) CreateDIBSection;
    decltype(&::CreateCompatibleDC) CreateCompatibleDC;
    decltype(&::SelectObject) SelectObject;
    decltype(&::DeleteObject) DeleteObject;
    decltype(&::DeleteDC) DeleteDC;
};

// Windows itself.
MovPlatform Mov_RealPlatform();

// What the players call: Windows, unless a test has put fakes here.
extern MovPlatform g_platform;

#endif
