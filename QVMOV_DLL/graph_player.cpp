// DirectShow player: one filter graph at a time, its video in a child window
// of the host's window, its events posted to that window.
#include <math.h>

#include "qvmov_internal.h"

// The single player that every QVMOV export works on; at most one graph exists at a time.
GraphPlayer g_graph_player;

namespace {

// Only in-process servers and handlers are asked to create objects.
const DWORD kClassContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
// WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN
const long kVideoWindowStyle = 0x56000000;
// The owner window receives this message when the graph has events, and QVMOV_EVENT drains them.
const long kNotifyMessage = WM_APP + 1;
// -10000 is -100 dB, the lowest value IBasicAudio's put_Volume takes.
const long kSilence = -10000;  // hundredths of a decibel

// A field is set only when the platform really handed out an object.
template <class T> bool Create(REFCLSID clsid, REFIID iid, T** field) {
    void* object = nullptr;
    HRESULT hr = g_platform.CoCreateInstance(clsid, nullptr, kClassContext, iid, &object);
    if (FAILED(hr) || object == nullptr) return false;
    *field = static_cast<T*>(object);
    return true;
}

// As with Create, the field is left unchanged on failure, so whatever it held is still released
// later by QVMOV_RELEASE.
template <class T> bool Query(IUnknown* from, REFIID iid, T** field) {
    void* object = nullptr;
    HRESULT hr = from->QueryInterface(iid, &object);
    if (FAILED(hr) || object == nullptr) return false;
    *field = static_cast<T*>(object);
    return true;
}

// Because the field is set to null after release, calling this again on the same field does
// nothing.
template <class T> void ReleaseField(T** field) {
    if (*field != nullptr) {
        (*field)->Release();
        *field = nullptr;
    }
}

}  // namespace

// Only query 0 returns the version; every other query returns 0.
QV_EXPORT int32_t WINAPI QVMOV_DLLVER(int32_t query) { return query == 0 ? PLUGIN_VERSION : 0; }

// Notifications are detached first, so no message reaches the owner after this point. The graph is
// then stopped and the window hidden and detached before any interface is released. Every field is
// checked for null, so this works with nothing open and after a partial QVMOV_PLAY.
QV_EXPORT int32_t WINAPI QVMOV_RELEASE() {
    GraphPlayer& p = g_graph_player;
    if (p.events != nullptr) {
        p.events->SetNotifyWindow((OAHWND)0, 0, 0);
        ReleaseField(&p.events);
    }
    if (p.control != nullptr) p.control->Stop();
    if (p.video_window != nullptr) {
        p.video_window->put_Visible(OAFALSE);
        p.video_window->put_MessageDrain((OAHWND)0);
    }
    ReleaseField(&p.vmr9_filter);
    ReleaseField(&p.video_window);
    ReleaseField(&p.control);
    ReleaseField(&p.graph);
    ReleaseField(&p.audio);
    return 0;
}

QV_EXPORT int32_t WINAPI QVMOV_PLAY(HWND owner, const WCHAR* path, int32_t x, int32_t y, int32_t width,
                                    int32_t height, int32_t volume, int32_t use_vmr9) {
    // An empty or missing path returns before the release below.
    if (path == nullptr || path[0] == 0) return -1;  // an earlier movie plays on
    // Any failure after this point returns with some fields set; they stay until the next release.
    QVMOV_RELEASE();

    GraphPlayer& p = g_graph_player;
    if (!Create(CLSID_FilterGraph, IID_IGraphBuilder, &p.graph)) return -2;
    if (!Query(p.graph, IID_IMediaControl, &p.control)) return -2;
    if (use_vmr9 > 0) {
        // The renderer must be in the graph before the file is rendered.
        if (!Create(CLSID_VideoMixingRenderer9, IID_IBaseFilter, &p.vmr9_filter)) return -4;
        if (FAILED(p.graph->AddFilter(p.vmr9_filter, L"VMR-9"))) return -5;
    }
    // RenderFile builds the rest of the graph for the file; if a VMR-9 filter was added, it is
    // already in the graph.
    if (FAILED(p.graph->RenderFile(path, nullptr))) return -100;
    if (!Query(p.graph, IID_IMediaEventEx, &p.events)) return -10;
    if (!Query(p.graph, IID_IVideoWindow, &p.video_window)) return -11;
    if (!Query(p.graph, IID_IBasicAudio, &p.audio)) return -12;

    p.video_window->put_Owner((OAHWND)owner);
    p.video_window->put_WindowStyle(kVideoWindowStyle);
    // This needs video_window, which the query above has just set.
    Mov_SetWindowRect(x, y, width, height);
    p.video_window->put_Visible(OATRUE);
    p.video_window->SetWindowForeground(OATRUE);
    if (FAILED(p.events->SetNotifyWindow((OAHWND)owner, kNotifyMessage, 0))) return -107;
    // The volume is applied before Run, so playback starts at the host's level.
    Mov_SetVolume(volume);
    if (FAILED(p.control->Run())) return -108;
    return 0;
}

QV_EXPORT int32_t WINAPI QVMOV_STOP() {
    if (g_graph_player.control != nullptr) g_graph_player.control->Stop();
    return 0;
}

// Drains the queue with a timeout of 0. GetEvent fails once the queue is empty, and that returns
// 0. The parameters of every event are freed. On completion or user abort, the whole graph is
// released and 1 is returned.
QV_EXPORT int32_t WINAPI QVMOV_EVENT() {
    GraphPlayer& p = g_graph_player;
    if (p.events == nullptr) return 0;
    for (;;) {
        long code = 0;
        LONG_PTR param1 = 0, param2 = 0;
        if (FAILED(p.events->GetEvent(&code, &param1, &param2, 0))) return 0;
        p.events->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE || code == EC_USERABORT) {
            QVMOV_RELEASE();
            return 1;
        }
    }
}

int32_t Mov_SetWindowRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    IVideoWindow* window = g_graph_player.video_window;
    if (window == nullptr) return -1;
    if (FAILED(window->SetWindowPosition(x, y, width, height))) return -1;
    // Width and height are also set on their own; their results, like those of SetWindowPosition's
    // callers, are not checked.
    window->put_Width(width);
    window->put_Height(height);
    return 0;
}

int32_t Mov_SetVolume(int32_t level) {
    // 40 dB of attenuation for each tenfold reduction of the level.
    long volume = kSilence;
    if (level > 0) {
        // level is scaled by 1/256. Level 256 gives log10(1) = 0, full volume; 128 gives about
        // -0.301 x 4000 = -1204; 1 gives about -2.408 x 4000 = -9633.
        double t = log10(level * 0.00390625) * 40.0 * 100.0;
        // Levels above 256 would give a positive value, so they are held at 0; level 0 or below
        // keeps kSilence.
        if (t > 0.0) t = 0.0;
        if (t < kSilence) t = kSilence;
        volume = (long)t;
    }
    // Without an audio interface the level is dropped, and 0 is still returned.
    if (g_graph_player.audio != nullptr) g_graph_player.audio->put_Volume(volume);
    return 0;
}

QV_EXPORT int32_t WINAPI QVMOV_SETPOS(int32_t x, int32_t y, int32_t width, int32_t height) {
    return Mov_SetWindowRect(x, y, width, height);
}

QV_EXPORT int32_t WINAPI QVMOV_SETVOLUME(int32_t level) { return Mov_SetVolume(level); }
