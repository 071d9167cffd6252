/*
 * Gathers the Windows functions the players use for COM object creation, MCI, AVIFile, DrawDib and
 * GDI into one table. g_platform is filled from it when the module's globals are initialised, and
 * every player reaches these functions only through g_platform's fields.
 */
#include "mov_platform.h"

// Each field takes the address of the global Windows function of the same name.
MovPlatform Mov_RealPlatform() {
    MovPlatform p;
    p.CoCreateInstance = &::CoCreateInstance;
    p.mciSendCommandA = &::mciSendCommandA;
    p.mciSendStringA = &::mciSendStringA;
    p.AVIFileInit = &::AVIFileInit;
    p.AVIFileExit = &::AVIFileExit;
    p.AVIStreamOpenFromFileA = &::AVIStreamOpenFromFileA;
    p.AVIStreamOpenFromFileW = &::AVIStreamOpenFromFileW;
    p.AVIStreamInfoA = &::AVIStreamInfoA;
    p.AVIStreamLength = &::AVIStreamLength;
    p.AVIStreamGetFrameOpen = &::AVIStreamGetFrameOpen;
    p.AVIStreamGetFrame = &::AVIStreamGetFrame;
    p.AVIStreamGetFrameClose = &::AVIStreamGetFrameClose;
    p.AVIStreamRelease = &::AVIStreamRelease;
    p.DrawDibOpen = &::DrawDibOpen;
    p.DrawDibDraw = &::DrawDibDraw;
    p.DrawDibClose = &::DrawDibClose;
    p.GetDC = &::GetDC;
    p.ReleaseDC = &::ReleaseDC;
    p.CreateDIBSection = &::CreateDIBSection;
    p.CreateCompatibleDC = &::CreateCompatibleDC;
    p.SelectObject = &::SelectObject;
    p.DeleteObject = &::DeleteObject;
    p.DeleteDC = &::DeleteDC;
    return p;
}

MovPlatform g_platform = Mov_RealPlatform();
