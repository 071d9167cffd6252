// AVI frame reader: the first video stream of an AVI file, one frame at a
// time, drawn by DrawDib into a 32-bit bottom-up DIB section whose pixels
// the host reads.
#include "qvmov_internal.h"

AviFrameReader g_avi_reader;

namespace {

// The steps of QVAVI_RELEASE, also taken by a failing load or preparation.
void Avi_Release() {
    AviFrameReader& r = g_avi_reader;
    if (r.memory_dc != nullptr) {
        g_platform.DeleteDC(r.memory_dc);
        r.memory_dc = nullptr;
    }
    if (r.dib_section != nullptr) {
        g_platform.DeleteObject(r.dib_section);
        r.dib_section = nullptr;
    }
    if (r.init_count != 0) {
        r.init_count = 0;
        g_platform.AVIFileExit();
        g_platform.DrawDibClose(r.draw_dib);
        r.draw_dib = nullptr;
    }
}

void Avi_CloseFrameGetter() {
    AviFrameReader& r = g_avi_reader;
    if (r.frame_getter != nullptr) {
        g_platform.AVIStreamGetFrameClose(r.frame_getter);
        r.frame_getter = nullptr;
    }
}

void Avi_CloseStream() {
    AviFrameReader& r = g_avi_reader;
    Avi_CloseFrameGetter();  // one getter at a time
    if (r.stream != nullptr) {
        g_platform.AVIStreamRelease(r.stream);
        r.stream = nullptr;
    }
}

// 0, or the platform's error code after the steps of QVAVI_RELEASE.
int32_t Avi_LoadResult(HRESULT result) {
    if (result == 0) return 0;
    g_avi_reader.stream = nullptr;
    Avi_Release();
    return (int32_t)result;
}

}  // namespace

size_t Avi_PixelDataOffset(const BITMAPINFOHEADER* header) {
    size_t colours = header->biClrUsed;
    if (colours == 0 && header->biBitCount >= 1 && header->biBitCount <= 8) colours = (size_t)1 << header->biBitCount;
    size_t offset = header->biSize + colours * sizeof(RGBQUAD);
    // A plain header is followed by its three colour masks; later headers
    // hold them inside.
    if (header->biCompression == BI_BITFIELDS && header->biSize == sizeof(BITMAPINFOHEADER))
        offset += 3 * sizeof(DWORD);
    return offset;
}

QV_EXPORT int32_t WINAPI QVAVI_INIT() {
    AviFrameReader& r = g_avi_reader;
    if (r.init_count != 0) {
        ++r.init_count;
        return 0;
    }
    g_platform.AVIFileInit();
    r.draw_dib = g_platform.DrawDibOpen();
    if (r.draw_dib == nullptr) {
        g_platform.AVIFileExit();  // keep AVIFile's initialisations balanced
        return -1;
    }
    r.init_count = 1;
    return 0;
}

// A load first closes what an earlier load left open, so that no stream or
// frame getter is lost.
QV_EXPORT int32_t WINAPI QVAVI_LOADW(const WCHAR* path) {
    Avi_CloseStream();
    return Avi_LoadResult(
        g_platform.AVIStreamOpenFromFileW(&g_avi_reader.stream, path, streamtypeVIDEO, 0, OF_READ, nullptr));
}

QV_EXPORT int32_t WINAPI QVAVI_LOADA(const char* path) {
    Avi_CloseStream();
    return Avi_LoadResult(
        g_platform.AVIStreamOpenFromFileA(&g_avi_reader.stream, path, streamtypeVIDEO, 0, OF_READ, nullptr));
}

QV_EXPORT int32_t WINAPI QVAVI_READY(HWND window, int32_t* width, int32_t* height, int32_t* frames,
                                     void** bits) {
    AviFrameReader& r = g_avi_reader;
    Avi_CloseFrameGetter();  // one getter at a time
    if (r.stream != nullptr) r.frame_getter = g_platform.AVIStreamGetFrameOpen(r.stream, nullptr);
    if (r.frame_getter == nullptr) {
        Avi_Release();
        return -1;
    }

    AVISTREAMINFOA info = {};
    if (g_platform.AVIStreamInfoA(r.stream, &info, sizeof info) != 0) {
        Avi_Release();
        return -2;
    }
    const int32_t w = info.rcFrame.right - info.rcFrame.left;
    const int32_t h = info.rcFrame.bottom - info.rcFrame.top;
    *width = w;
    *height = h;
    *frames = g_platform.AVIStreamLength(r.stream);
    if (*frames == 0) {
        Avi_Release();
        return -3;
    }

    r.bitmap_info = BITMAPINFO{};
    BITMAPINFOHEADER& header = r.bitmap_info.bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = w;
    header.biHeight = h;  // positive: rows bottom-up
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;

    HDC window_dc = g_platform.GetDC(window);
    if (r.dib_section == nullptr) {
        void* pixels = nullptr;
        // A frame rectangle without a positive size has no bottom-up bitmap.
        if (w > 0 && h > 0)
            r.dib_section = g_platform.CreateDIBSection(window_dc, &r.bitmap_info, DIB_RGB_COLORS, &pixels, nullptr, 0);
        *bits = r.dib_section != nullptr ? pixels : nullptr;
    }
    if (r.memory_dc == nullptr) r.memory_dc = g_platform.CreateCompatibleDC(window_dc);
    g_platform.ReleaseDC(window, window_dc);

    if (r.dib_section != nullptr && r.memory_dc != nullptr) return 0;
    Avi_Release();
    return -4;
}

QV_EXPORT int32_t WINAPI QVAVI_DRAW(int32_t frame, int32_t width, int32_t height) {
    AviFrameReader& r = g_avi_reader;
    if (r.frame_getter == nullptr || r.memory_dc == nullptr || r.draw_dib == nullptr) return 0;
    auto* header = static_cast<BITMAPINFOHEADER*>(g_platform.AVIStreamGetFrame(r.frame_getter, frame));
    if (header == nullptr) return 0;
    BYTE* pixels = reinterpret_cast<BYTE*>(header) + Avi_PixelDataOffset(header);

    // The bitmap is selected only while it is drawn into.
    HGDIOBJ previous = g_platform.SelectObject(r.memory_dc, r.dib_section);
    g_platform.DrawDibDraw(r.draw_dib, r.memory_dc, 0, 0, width, height, header, pixels, 0, 0, -1, -1, 0);
    g_platform.SelectObject(r.memory_dc, previous);
    return 0;
}

QV_EXPORT int32_t WINAPI QVAVI_CLOSE() {
    Avi_CloseStream();
    return 0;
}

QV_EXPORT int32_t WINAPI QVAVI_RELEASE() {
    Avi_Release();
    return 0;
}
