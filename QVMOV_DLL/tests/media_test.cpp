// QVMOV on Windows' own media services: DirectShow and the MCI "MPEGVideo"
// device play in a window of a host thread with COM initialised; AVIFile and
// DrawDib draw AVI frames into the reader's bitmap.
#include <objbase.h>
#include <mmsystem.h>
#include <vfw.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "dll_exports.h"

namespace {

// Has to match the message the player passes to SetNotifyWindow, logged by the fakes as 0x8001.
// HostProc answers it by running the event loop.
const UINT kGraphNotify = WM_APP + 1;
// Caps the message pumping, so a player that never notifies fails its expectations instead of
// hanging the run.
const DWORD kPlayBoundMs = 20000;

// Turns every forward slash of the data path into a backslash before it reaches the players.
std::string WinPath(const std::string& file) {
    std::string path = qvtest::DataPath(file);
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Widens each byte on its own, so only ASCII paths come out right.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// ---- players: a host window on a thread of its own -------------------------

struct HostWindow {
    HWND window = nullptr;
    int graph_notifications = 0;
    // Graph notifications whose event loop returned 1, meaning the movie ended and the player was
    // released.
    int event_results_one = 0;
    int mci_notifications = 0;
    // The wparam of the latest MCI notification, which carries its outcome.
    WPARAM mci_wparam = 0;
};

// The window procedure's only way to reach the running test's counters. It is set before the
// window exists and cleared after it is destroyed.
HostWindow* g_host = nullptr;

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kGraphNotify) {
        ++g_host->graph_notifications;
        // Each graph notification runs the player's event loop on the host thread, inside the
        // message dispatch.
        if (Mov().event() == 1) ++g_host->event_results_one;
        return 0;
    }
    if (message == MM_MCINOTIFY) {
        ++g_host->mci_notifications;
        g_host->mci_wparam = wparam;
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Runs `body` on a new thread that has COM initialised and a visible host
// window, then pumps that window's messages until `done` or the bound.
template <class Body, class Done> void OnHostThread(HostWindow* host, Body body, Done done) {
    // The COM apartment, the window and the players' objects all belong to this thread, and the
    // caller just joins it. An ASSERT failure in here ends only this lambda.
    std::thread thread([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        WNDCLASSW wc = {};
        wc.lpfnWndProc = HostProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QvmovTestHost";
        // A second test registers the class again; that call fails because the class exists, and
        // the first registration still serves CreateWindowW.
        RegisterClassW(&wc);
        g_host = host;
        host->window = CreateWindowW(L"QvmovTestHost", L"QVMOV test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320,
                                     240, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(host->window, nullptr);
        body(host->window);
        const DWORD start = GetTickCount();
        MSG msg;
        // The unsigned subtraction keeps the bound right across a wraparound of the tick count,
        // and the sleep keeps the loop from spinning.
        while (!done() && GetTickCount() - start < kPlayBoundMs) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            Sleep(10);
        }
        // Both players are released while their window and COM apartment still exist.
        Mov().release();
        Mov().mci_release();
        DestroyWindow(host->window);
        g_host = nullptr;
        CoUninitialize();
    });
    thread.join();
}

TEST(DirectShowPlayer, PlaysToTheEndAndReportsIt) {
    HostWindow host;
    const std::wstring clip = Wide(WinPath("clip.avi"));
    OnHostThread(
        &host,
        [&](HWND window) {
            EXPECT_EQ(Mov().play(window, clip.c_str(), 0, 0, 64, 48, 256, 0), 0);
            // An empty path leaves the movie playing.
            EXPECT_EQ(Mov().play(window, L"", 0, 0, 64, 48, 256, 0), -1);
            // Moves and resizes the playing video, then halves the volume, both while the movie
            // runs.
            EXPECT_EQ(Mov().setpos(8, 8, 128, 96), 0);
            EXPECT_EQ(Mov().setvolume(128), 0);
        },
        [&] { return host.event_results_one > 0; });
    EXPECT_GT(host.graph_notifications, 0);
    // Exactly one notification ended the movie; later ones find no graph and return 0.
    EXPECT_EQ(host.event_results_one, 1);
    EXPECT_EQ(Mov().event(), 0);  // released with the end
}

TEST(DirectShowPlayer, FileThatCannotBeRendered) {
    HostWindow host;
    const std::wstring not_movie = Wide(WinPath("not_movie.bin"));
    // The done check returns true at once, so nothing is pumped; only the -100 of a file that
    // cannot be rendered is checked.
    OnHostThread(
        &host, [&](HWND window) { EXPECT_EQ(Mov().play(window, not_movie.c_str(), 0, 0, 64, 48, 256, 0), -100); },
        [] { return true; });
}

TEST(MciPlayer, PlaysAndNotifiesTheWindow) {
    HostWindow host;
    const std::string clip = WinPath("clip.avi");
    OnHostThread(
        &host, [&](HWND window) { EXPECT_EQ(Mov().mci_playa(window, clip.c_str(), 0, 0, 64, 48), 1); },
        [&] { return host.mci_notifications > 0; });
    EXPECT_EQ(host.mci_notifications, 1);
    // A single notification arrives, reporting success, once the clip has played through.
    EXPECT_EQ(host.mci_wparam, (WPARAM)MCI_NOTIFY_SUCCESSFUL);
}

TEST(MciPlayer, MissingFileLeavesNoMovieOpen) {
    HostWindow host;
    const std::string clip = WinPath("clip.avi");
    const std::string missing = WinPath("missing.avi");
    OnHostThread(
        &host,
        [&](HWND window) {
            ASSERT_EQ(Mov().mci_playa(window, clip.c_str(), 0, 0, 64, 48), 1);
            // The stop and close sent before the open shut the first clip's alias, so after the
            // failed open the status query on it must fail.
            EXPECT_EQ(Mov().mci_playw(window, missing.c_str(), 0, 0, 64, 48), 0);
            char mode[64] = "";
            EXPECT_NE(mciSendStringA("status qvmcimovie mode", mode, sizeof mode, nullptr), 0u) << mode;
            // The earlier successful open keeps the volume allowed, so it is sent and returns 0.
            EXPECT_EQ(Mov().mci_setvolume(256), 0);  // sent to the closed alias
        },
        [] { return true; });
}

// ---- AVI frame reader --------------------------------------------------------

// The frames of a raw bottom-up BGR24 AVI, read straight from the file.
std::vector<std::vector<uint8_t>> RawFrames(const std::string& file, size_t frame_bytes) {
    const std::vector<uint8_t> data = qvtest::ReadData(file);
    std::vector<std::vector<uint8_t>> frames;
    // Looks for a chunk tagged 00db or 00dc whose size equals one frame, e.g. 32 × 24 × 3 = 2304
    // bytes. After a match, i moves to the chunk's last byte, so ++i resumes just past it.
    for (size_t i = 0; i + 8 + frame_bytes <= data.size(); ++i) {
        if (memcmp(&data[i], "00d", 3) != 0 || (data[i + 3] != 'b' && data[i + 3] != 'c')) continue;
        uint32_t size;
        memcpy(&size, &data[i + 4], 4);
        if (size != frame_bytes) continue;
        frames.emplace_back(data.begin() + i + 8, data.begin() + i + 8 + frame_bytes);
        i += 8 + frame_bytes - 1;
    }
    return frames;
}

// Largest difference of a colour byte between the bitmap and a BGR24 frame.
int MaxDifference(const void* bits, const std::vector<uint8_t>& bgr, int pixels) {
    // The bitmap holds 4 bytes per pixel and the frame 3, so the fourth bitmap byte is never
    // compared, and both must share the same row order.
    const uint8_t* p = static_cast<const uint8_t*>(bits);
    int worst = 0;
    for (int i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) worst = std::max(worst, abs(p[4 * i + c] - bgr[3 * i + c]));
    return worst;
}

struct Ready {
    int32_t result;
    // The -1 and null start values reveal any output the call leaves unwritten.
    int32_t width = -1, height = -1, frames = -1;
    void* bits = nullptr;
};

Ready CallReady() {
    Ready r;
    r.result = Mov().avi_ready(nullptr, &r.width, &r.height, &r.frames, &r.bits);
    return r;
}

// Initialises the reader and makes it ready on a file; checks what it reports.
void OpenReady(const char* file, int32_t width, int32_t height, int32_t frames, Ready* r) {
    // The reader is initialised before each first load.
    ASSERT_EQ(Mov().avi_init(), 0);
    ASSERT_EQ(Mov().avi_loada(WinPath(file).c_str()), 0);
    *r = CallReady();
    ASSERT_EQ(r->result, 0);
    EXPECT_EQ(r->width, width);
    EXPECT_EQ(r->height, height);
    EXPECT_EQ(r->frames, frames);
    ASSERT_NE(r->bits, nullptr);
}

TEST(AviFrameReader, RawFramesExactlyAndLaterFilesIntoTheSameBitmap) {
    const int pixels = 32 * 24;
    const std::vector<std::vector<uint8_t>> raw = RawFrames("raw.avi", pixels * 3);
    ASSERT_EQ(raw.size(), 3u);

    Ready r;
    ASSERT_NO_FATAL_FAILURE(OpenReady("raw.avi", 32, 24, 3, &r));
    // Out of order, so each draw has to replace what the previous frame left.
    for (int frame : {2, 0, 1}) {
        EXPECT_EQ(Mov().avi_draw(frame, 32, 24), 0);
        EXPECT_EQ(MaxDifference(r.bits, raw[frame], pixels), 0) << "frame " << frame;
    }
    // Past the end: the bitmap stays as it was.
    std::vector<uint8_t> before((uint8_t*)r.bits, (uint8_t*)r.bits + pixels * 4);
    // With three frames, index 3 is past the end: it still returns 0 but must leave every byte as
    // it was.
    EXPECT_EQ(Mov().avi_draw(3, 32, 24), 0);
    EXPECT_EQ(memcmp(before.data(), r.bits, before.size()), 0);
    Mov().avi_close();

    // The same frames through lossy codecs, drawn into the first bitmap.
    const struct {
        const char* file;
        bool wide_path;
    } lossy[] = {{"msvideo1.avi", true}, {"cinepak.avi", false}};
    for (const auto& l : lossy) {
        SCOPED_TRACE(l.file);
        const std::string path = WinPath(l.file);
        // No new init: both load paths reuse the running reader.
        ASSERT_EQ(l.wide_path ? Mov().avi_loadw(Wide(path).c_str()) : Mov().avi_loada(path.c_str()), 0);
        Ready again = CallReady();
        ASSERT_EQ(again.result, 0);
        EXPECT_EQ(again.frames, 3);
        // A later ready leaves the bitmap pointer unwritten, so drawing goes on into the first
        // bitmap, r.bits.
        EXPECT_EQ(again.bits, nullptr);  // not written again
        for (int frame : {0, 1, 2}) {
            EXPECT_EQ(Mov().avi_draw(frame, 32, 24), 0);
            // Lossy codecs may change each colour byte by up to 12.
            EXPECT_LE(MaxDifference(r.bits, raw[frame], pixels), 12) << "frame " << frame;
        }
        Mov().avi_close();
    }
    // A second close and release follow the first, so repeated calls must not crash the test.
    Mov().avi_close();
    Mov().avi_release();
    Mov().avi_release();
}

TEST(AviFrameReader, BottomUpBitmapOf320x240) {
    Ready r;
    ASSERT_NO_FATAL_FAILURE(OpenReady("halves320.avi", 320, 240, 2, &r));
    EXPECT_EQ(Mov().avi_draw(1, 320, 240), 0);
    // 307200 bytes: the first 1280 are the bottom row (black), the last 1280
    // the top row (white).
    const uint8_t* p = static_cast<const uint8_t*>(r.bits);
    // Each row takes 320 × 4 = 1280 bytes, so the top row starts at 307200 - 1280 = 305920. The
    // limits 8 and 247 allow small drawing error.
    for (int i = 0; i < 320; ++i)
        for (int c = 0; c < 3; ++c) {
            ASSERT_LE(p[4 * i + c], 8) << i;
            ASSERT_GE(p[307200 - 1280 + 4 * i + c], 247) << i;
        }
    Mov().avi_close();
    Mov().avi_release();
}

TEST(AviFrameReader, LoadFailurePassesThePlatformCodeOn) {
    for (const char* file : {"missing.avi", "not_movie.bin"}) {
        const std::string path = WinPath(file);
        AVIFileInit();
        PAVISTREAM stream = nullptr;
        // Opens the file directly to learn the platform's own error code for it.
        const HRESULT direct = AVIStreamOpenFromFileA(&stream, path.c_str(), streamtypeVIDEO, 0, OF_READ, nullptr);
        if (stream) AVIStreamRelease(stream);
        AVIFileExit();
        ASSERT_NE(direct, 0) << file;

        ASSERT_EQ(Mov().avi_init(), 0);
        // The reader has to return that code unchanged, cast to 32 bits.
        EXPECT_EQ(Mov().avi_loada(path.c_str()), (int32_t)direct) << file;
        // No stream was opened, so ready fails with -1.
        EXPECT_EQ(CallReady().result, -1) << file;  // no stream
        Mov().avi_close();
        Mov().avi_release();
    }
}

}  // namespace
