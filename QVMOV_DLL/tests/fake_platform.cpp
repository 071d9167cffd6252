/*
 * Recording fakes for every Windows function in MovPlatform. Each fake appends a line to
 * world.calls and returns the result a test stored in world.results under its key, 0 when none is
 * stored, and new handles are named by kind and count, such as stream1 or memdc2. CoCreateInstance
 * hands out one fixed filter graph, whose QueryInterface returns separate control, event, window
 * and audio objects, and one VMR-9 filter; each counts its references, and a call on an object
 * with none left is logged with a leading "!!". Test::SetUp resets all of this together with the
 * players' globals and installs FakePlatform in g_platform, and TearDown restores the real
 * platform.
 */
#include "fake_platform.h"

#include <stdio.h>

namespace fake {

// The state that tests set and inspect: the call log, the injected results, the event queue, the
// frame buffer and rectangle, the stream length, the bitmaps handed out and the MCI device id.
World world;

namespace {

// Maps each handed-out handle to its name for NameOf; handle_counts numbers each kind from 1.
std::map<const void*, std::string> handle_names;
std::map<std::string, int> handle_counts;
// Fake handle values step by 0x10 from here. SetUp clears the names and counts but not this
// counter, so names restart in each test while the raw values keep growing.
int next_handle = 0x1000;

// Handles are numbered by kind within a test: "stream1", "stream2", ...
template <class H> H NewHandle(const std::string& kind) {
    // With the increment done first, the first handle of a run is 0x1010.
    H handle = reinterpret_cast<H>((uintptr_t)(next_handle += 0x10));
    handle_names[reinterpret_cast<const void*>(handle)] = kind + std::to_string(++handle_counts[kind]);
    return handle;
}

// Prints an integer in lower-case hex with a 0x prefix, for example 0x4321 for the test window.
std::string Hex(uintptr_t value) {
    char text[32];
    snprintf(text, sizeof text, "0x%lx", (unsigned long)value);
    return text;
}

// Keeps only the low byte of each wide character, enough for ASCII paths such as C:\a.avi; null
// prints as "null".
std::string Narrow(const WCHAR* text) {
    if (text == nullptr) return "null";
    std::string out;
    for (; *text; ++text) out += (char)*text;
    return out;
}

// Logs a call and returns the result that the test chose for its key.
long Call(const std::string& key, const std::string& args = "") {
    world.calls.push_back(args.empty() ? key : key + " " + args);
    auto it = world.results.find(key);
    // With no entry the result is 0, which each fake treats as success.
    return it == world.results.end() ? 0 : it->second;
}

// ---- COM objects -------------------------------------------------------

template <class I> class FakeUnknown : public I {
public:
    explicit FakeUnknown(const char* name) : name_(name) {}
    // Plain fake objects refuse every interface; only FakeGraph overrides this.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // The release is recorded before the count drops, so releasing an object already at 0 is
    // logged with "!!" and its count stays at 0 instead of going negative.
    ULONG STDMETHODCALLTYPE Release() override {
        Record("Release");
        if (refs > 0) --refs;
        return refs;
    }
    // Every call is logged as "<object>.<method> <args>"; one on an object
    // that holds no reference any more is a fault of the player.
    HRESULT Record(const std::string& method, const std::string& args = "") {
        // The check comes before the call is logged, so the "!!" line sits directly above the
        // offending call in the log.
        if (refs <= 0) world.calls.push_back("!! " + name_ + "." + method + " without a reference");
        return Call(name_ + "." + method, args);
    }
    // Adds a reference and hands out the interface pointer, like a successful QueryInterface or
    // CoCreateInstance; it always returns S_OK.
    HRESULT Give(void** out) {
        AddRef();
        *out = static_cast<I*>(this);
        return S_OK;
    }
    // One count per fake object, shared by every pointer handed out for it; SetUp sets it back to
    // 0.
    int refs = 0;
    std::string name_;
};

// Defines a method that returns E_NOTIMPL without logging, for interface methods the players are
// not expected to call.
#define QV_NOTIMPL(name, params) \
    HRESULT STDMETHODCALLTYPE name params override { return E_NOTIMPL; }

// Adds the four IDispatch methods that the dual DirectShow interfaces require, all unimplemented.
template <class I> class FakeDispatch : public FakeUnknown<I> {
public:
    using FakeUnknown<I>::FakeUnknown;
    QV_NOTIMPL(GetTypeInfoCount, (UINT*))
    QV_NOTIMPL(GetTypeInfo, (UINT, LCID, ITypeInfo**))
    QV_NOTIMPL(GetIDsOfNames, (REFIID, LPOLESTR*, UINT, LCID, DISPID*))
    QV_NOTIMPL(Invoke, (DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*))
};

class FakeControl : public FakeDispatch<IMediaControl> {
public:
    FakeControl() : FakeDispatch("control") {}
    HRESULT STDMETHODCALLTYPE Run() override { return Record("Run"); }
    HRESULT STDMETHODCALLTYPE Stop() override { return Record("Stop"); }
    QV_NOTIMPL(Pause, ())
    QV_NOTIMPL(GetState, (LONG, OAFilterState*))
    QV_NOTIMPL(RenderFile, (BSTR))
    QV_NOTIMPL(AddSourceFilter, (BSTR, IDispatch**))
    QV_NOTIMPL(get_FilterCollection, (IDispatch**))
    QV_NOTIMPL(get_RegFilterCollection, (IDispatch**))
    QV_NOTIMPL(StopWhenReady, ())
};

class FakeEvents : public FakeDispatch<IMediaEventEx> {
public:
    FakeEvents() : FakeDispatch("events") {}
    // A result set for events.GetEvent is returned before the queue is read. Otherwise events come
    // from world.events in order, and an empty queue gives E_ABORT without writing the outputs.
    HRESULT STDMETHODCALLTYPE GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long timeout) override {
        HRESULT hr = Record("GetEvent", std::to_string(timeout));
        if (FAILED(hr)) return hr;
        if (world.events.empty()) return E_ABORT;  // the time-out passed
        *code = world.events.front().code;
        *param1 = world.events.front().param1;
        *param2 = world.events.front().param2;
        world.events.pop_front();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FreeEventParams(long code, LONG_PTR param1, LONG_PTR param2) override {
        return Record("FreeEventParams",
                      std::to_string(code) + " " + std::to_string(param1) + " " + std::to_string(param2));
    }
    HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND window, long message, LONG_PTR instance) override {
        // The window and message are logged in hex, the instance value in decimal.
        return Record("SetNotifyWindow", Hex(window) + " " + Hex(message) + " " + std::to_string(instance));
    }
    QV_NOTIMPL(GetEventHandle, (OAEVENT*))
    QV_NOTIMPL(WaitForCompletion, (long, long*))
    QV_NOTIMPL(CancelDefaultHandling, (long))
    QV_NOTIMPL(RestoreDefaultHandling, (long))
    QV_NOTIMPL(SetNotifyFlags, (long))
    QV_NOTIMPL(GetNotifyFlags, (long*))
};

class FakeAudio : public FakeDispatch<IBasicAudio> {
public:
    FakeAudio() : FakeDispatch("audio") {}
    HRESULT STDMETHODCALLTYPE put_Volume(long volume) override { return Record("put_Volume", std::to_string(volume)); }
    QV_NOTIMPL(get_Volume, (long*))
    QV_NOTIMPL(put_Balance, (long))
    QV_NOTIMPL(get_Balance, (long*))
};

class FakeWindow : public FakeDispatch<IVideoWindow> {
public:
    FakeWindow() : FakeDispatch("window") {}
    HRESULT STDMETHODCALLTYPE put_WindowStyle(long style) override { return Record("put_WindowStyle", Hex(style)); }
    HRESULT STDMETHODCALLTYPE put_Visible(long visible) override {
        return Record("put_Visible", std::to_string(visible));
    }
    HRESULT STDMETHODCALLTYPE put_Width(long width) override { return Record("put_Width", std::to_string(width)); }
    HRESULT STDMETHODCALLTYPE put_Height(long height) override {
        return Record("put_Height", std::to_string(height));
    }
    HRESULT STDMETHODCALLTYPE put_Owner(OAHWND owner) override { return Record("put_Owner", Hex(owner)); }
    HRESULT STDMETHODCALLTYPE put_MessageDrain(OAHWND drain) override {
        return Record("put_MessageDrain", Hex(drain));
    }
    HRESULT STDMETHODCALLTYPE SetWindowForeground(long focus) override {
        return Record("SetWindowForeground", std::to_string(focus));
    }
    // Logs left, top, width and height, so an expectation shows exactly where the player put the
    // video.
    HRESULT STDMETHODCALLTYPE SetWindowPosition(long left, long top, long width, long height) override {
        return Record("SetWindowPosition", std::to_string(left) + " " + std::to_string(top) + " " +
                                               std::to_string(width) + " " + std::to_string(height));
    }
    QV_NOTIMPL(put_Caption, (BSTR))
    QV_NOTIMPL(get_Caption, (BSTR*))
    QV_NOTIMPL(get_WindowStyle, (long*))
    QV_NOTIMPL(put_WindowStyleEx, (long))
    QV_NOTIMPL(get_WindowStyleEx, (long*))
    QV_NOTIMPL(put_AutoShow, (long))
    QV_NOTIMPL(get_AutoShow, (long*))
    QV_NOTIMPL(put_WindowState, (long))
    QV_NOTIMPL(get_WindowState, (long*))
    QV_NOTIMPL(put_BackgroundPalette, (long))
    QV_NOTIMPL(get_BackgroundPalette, (long*))
    QV_NOTIMPL(get_Visible, (long*))
    QV_NOTIMPL(put_Left, (long))
    QV_NOTIMPL(get_Left, (long*))
    QV_NOTIMPL(get_Width, (long*))
    QV_NOTIMPL(put_Top, (long))
    QV_NOTIMPL(get_Top, (long*))
    QV_NOTIMPL(get_Height, (long*))
    QV_NOTIMPL(get_Owner, (OAHWND*))
    QV_NOTIMPL(get_MessageDrain, (OAHWND*))
    QV_NOTIMPL(get_BorderColor, (long*))
    QV_NOTIMPL(put_BorderColor, (long))
    QV_NOTIMPL(get_FullScreenMode, (long*))
    QV_NOTIMPL(put_FullScreenMode, (long))
    QV_NOTIMPL(NotifyOwnerMessage, (OAHWND, long, LONG_PTR, LONG_PTR))
    QV_NOTIMPL(GetWindowPosition, (long*, long*, long*, long*))
    QV_NOTIMPL(GetMinIdealImageSize, (long*, long*))
    QV_NOTIMPL(GetMaxIdealImageSize, (long*, long*))
    QV_NOTIMPL(GetRestorePosition, (long*, long*, long*, long*))
    QV_NOTIMPL(HideCursor, (long))
    QV_NOTIMPL(IsCursorHidden, (long*))
};

// The VMR-9 filter; NameOf prints "vmr9" for it because it is not made by NewHandle.
class FakeFilter : public FakeUnknown<IBaseFilter> {
public:
    FakeFilter() : FakeUnknown("vmr9") {}
    QV_NOTIMPL(GetClassID, (CLSID*))
    QV_NOTIMPL(Stop, ())
    QV_NOTIMPL(Pause, ())
    QV_NOTIMPL(Run, (REFERENCE_TIME))
    QV_NOTIMPL(GetState, (DWORD, FILTER_STATE*))
    QV_NOTIMPL(SetSyncSource, (IReferenceClock*))
    QV_NOTIMPL(GetSyncSource, (IReferenceClock**))
    QV_NOTIMPL(EnumPins, (IEnumPins**))
    QV_NOTIMPL(FindPin, (LPCWSTR, IPin**))
    QV_NOTIMPL(QueryFilterInfo, (FILTER_INFO*))
    QV_NOTIMPL(JoinFilterGraph, (IFilterGraph*, LPCWSTR))
    QV_NOTIMPL(QueryVendorInfo, (LPWSTR*))
};

// Single instances shared by every test; only their reference counts are reset between tests.
FakeControl control;
FakeEvents events;
FakeAudio audio;
FakeWindow window;
FakeFilter vmr9;

// The filter graph manager hands out each of its interfaces as an object of
// its own, so that the log tells which reference the player gives back.
class FakeGraph : public FakeUnknown<IGraphBuilder> {
public:
    FakeGraph() : FakeUnknown("graph") {}
    // The interface name is logged first, so a result set for, for example, "graph.QueryInterface
    // IMediaControl" fails only that query. Unknown interfaces are logged as "other" and refused.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        const char* name = iid == IID_IMediaControl  ? "IMediaControl"
                           : iid == IID_IMediaEventEx ? "IMediaEventEx"
                           : iid == IID_IVideoWindow  ? "IVideoWindow"
                           : iid == IID_IBasicAudio   ? "IBasicAudio"
                                                      : "other";
        HRESULT hr = Record(std::string("QueryInterface ") + name);
        if (FAILED(hr)) return hr;
        if (iid == IID_IMediaControl) return control.Give(out);
        if (iid == IID_IMediaEventEx) return events.Give(out);
        if (iid == IID_IVideoWindow) return window.Give(out);
        if (iid == IID_IBasicAudio) return audio.Give(out);
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override {
        // NameOf turns the fake filter into "vmr9", so the log shows which filter was added and
        // under what name.
        return Record("AddFilter", NameOf(filter) + " " + Narrow(name));
    }
    HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR play_list) override {
        return Record("RenderFile", Narrow(file) + " " + Narrow(play_list));
    }
    QV_NOTIMPL(RemoveFilter, (IBaseFilter*))
    QV_NOTIMPL(EnumFilters, (IEnumFilters**))
    QV_NOTIMPL(FindFilterByName, (LPCWSTR, IBaseFilter**))
    QV_NOTIMPL(ConnectDirect, (IPin*, IPin*, const AM_MEDIA_TYPE*))
    QV_NOTIMPL(Reconnect, (IPin*))
    QV_NOTIMPL(Disconnect, (IPin*))
    QV_NOTIMPL(SetDefaultSyncSource, ())
    QV_NOTIMPL(Connect, (IPin*, IPin*))
    QV_NOTIMPL(Render, (IPin*))
    QV_NOTIMPL(AddSourceFilter, (LPCWSTR, LPCWSTR, IBaseFilter**))
    QV_NOTIMPL(SetLogFile, (DWORD_PTR))
    QV_NOTIMPL(Abort, ())
    QV_NOTIMPL(ShouldOperationContinue, ())
};

FakeGraph graph;

// Logs the class, the interface, the outer object and the context; after an injected failure
// nothing is handed out. Only FilterGraph as IGraphBuilder and VideoMixingRenderer9 as IBaseFilter
// succeed; any other pair is logged and then gets REGDB_E_CLASSNOTREG.
HRESULT WINAPI FakeCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
    *out = nullptr;
    const std::string what = clsid == CLSID_FilterGraph             ? "FilterGraph"
                             : clsid == CLSID_VideoMixingRenderer9 ? "VideoMixingRenderer9"
                                                                    : "other";
    const std::string as = iid == IID_IGraphBuilder ? "IGraphBuilder" : iid == IID_IBaseFilter ? "IBaseFilter" : "other";
    HRESULT hr = Call("CoCreateInstance " + what,
                      as + " outer=" + NameOf(outer) + " context=" + std::to_string(context));
    if (FAILED(hr)) return hr;
    if (clsid == CLSID_FilterGraph && iid == IID_IGraphBuilder) return graph.Give(out);
    if (clsid == CLSID_VideoMixingRenderer9 && iid == IID_IBaseFilter) return vmr9.Give(out);
    return REGDB_E_CLASSNOTREG;
}

// ---- MCI ---------------------------------------------------------------

MCIERROR WINAPI FakeMciSendCommandA(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR parms) {
    const std::string head = "device=" + std::to_string(device) + " flags=" + Hex(flags);
    // Logs the device type, element, alias, style and parent window; on success world.mci_device
    // is written into wDeviceID of the caller's parameters.
    if (message == MCI_OPEN) {
        auto* p = reinterpret_cast<MCI_DGV_OPEN_PARMSA*>(parms);
        MCIERROR result = Call("mci open", head + " type=" + p->lpstrDeviceType + " element=" + p->lpstrElementName +
                                               " alias=" + p->lpstrAlias + " style=" + Hex(p->dwStyle) +
                                               " parent=" + Hex((uintptr_t)p->hWndParent));
        if (result == 0) p->wDeviceID = world.mci_device;
        return result;
    }
    // Logs the destination rectangle as left, top, right, bottom together with the callback.
    if (message == MCI_PUT) {
        auto* p = reinterpret_cast<MCI_DGV_RECT_PARMS*>(parms);
        return Call("mci put", head + " rect=" + std::to_string(p->rc.left) + "," + std::to_string(p->rc.top) + "," +
                                   std::to_string(p->rc.right) + "," + std::to_string(p->rc.bottom) +
                                   " callback=" + Hex(p->dwCallback));
    }
    if (message == MCI_PLAY) {
        auto* p = reinterpret_cast<MCI_PLAY_PARMS*>(parms);
        return Call("mci play", head + " callback=" + Hex(p->dwCallback) + " from=" + std::to_string(p->dwFrom) +
                                    " to=" + std::to_string(p->dwTo));
    }
    // Any other command is logged by its message number only.
    return Call("mci command", std::to_string(message));
}

// Logs the command in quotes and notes when an answer buffer, a nonzero size or a callback was
// passed.
MCIERROR WINAPI FakeMciSendStringA(LPCSTR command, LPSTR answer, UINT answer_size, HWND callback) {
    std::string extra;
    if (answer != nullptr || answer_size != 0 || callback != nullptr) extra = " (with answer buffer or callback)";
    return Call(std::string("mci \"") + command + "\"" + extra);
}

// ---- AVIFile, DrawDib, GDI ---------------------------------------------

void WINAPI FakeAVIFileInit() { Call("AVIFileInit"); }
void WINAPI FakeAVIFileExit() { Call("AVIFileExit"); }

// Prints the stream type as its four characters, low byte first, which is how "vids" appears in
// the expectations. A stream handle is made only when the result is 0; otherwise the output is
// null.
HRESULT OpenStream(const std::string& key, const std::string& path, PAVISTREAM* stream, DWORD type, LONG number,
                   UINT mode, CLSID* handler) {
    char fourcc[5] = {(char)type, (char)(type >> 8), (char)(type >> 16), (char)(type >> 24), 0};
    HRESULT hr = Call(key, path + " " + fourcc + " " + std::to_string(number) + " mode=" + std::to_string(mode) +
                               " handler=" + NameOf(handler));
    *stream = hr == 0 ? NewHandle<PAVISTREAM>("stream") : nullptr;
    return hr;
}

HRESULT WINAPI FakeAVIStreamOpenFromFileA(PAVISTREAM* stream, LPCSTR path, DWORD type, LONG number, UINT mode,
                                          CLSID* handler) {
    return OpenStream("AVIStreamOpenFromFileA", path, stream, type, number, mode, handler);
}

HRESULT WINAPI FakeAVIStreamOpenFromFileW(PAVISTREAM* stream, LPCWSTR path, DWORD type, LONG number, UINT mode,
                                          CLSID* handler) {
    return OpenStream("AVIStreamOpenFromFileW", Narrow(path), stream, type, number, mode, handler);
}

HRESULT WINAPI FakeAVIStreamInfoA(PAVISTREAM stream, LPAVISTREAMINFOA info, LONG size) {
    HRESULT hr = Call("AVIStreamInfoA", NameOf(stream) + " " + std::to_string(size));
    // Only rcFrame is filled in; every other field of the info stays as the caller left it.
    if (hr == 0) info->rcFrame = world.frame_rect;
    return hr;
}

// world.results does not affect the length; the call always returns world.stream_length.
LONG WINAPI FakeAVIStreamLength(PAVISTREAM stream) {
    Call("AVIStreamLength", NameOf(stream));
    return world.stream_length;
}

PGETFRAME WINAPI FakeAVIStreamGetFrameOpen(PAVISTREAM stream, LPBITMAPINFOHEADER wanted) {
    // A nonzero injected result makes it return null instead of a getter.
    if (Call("AVIStreamGetFrameOpen", NameOf(stream) + " " + NameOf(wanted)) != 0) return nullptr;
    return NewHandle<PGETFRAME>("getter");
}

LPVOID WINAPI FakeAVIStreamGetFrame(PGETFRAME getter, LONG position) {
    Call("AVIStreamGetFrame", NameOf(getter) + " " + std::to_string(position));
    // Returns null for positions outside 0 to stream_length-1 or when no frame was set; every
    // valid position returns the same buffer.
    if (position < 0 || position >= world.stream_length || world.frame.empty()) return nullptr;
    return world.frame.data();
}

HRESULT WINAPI FakeAVIStreamGetFrameClose(PGETFRAME getter) { return Call("AVIStreamGetFrameClose", NameOf(getter)); }
ULONG WINAPI FakeAVIStreamRelease(PAVISTREAM stream) { return Call("AVIStreamRelease", NameOf(stream)); }

HDRAWDIB VFWAPI FakeDrawDibOpen() {
    if (Call("DrawDibOpen") != 0) return nullptr;
    return NewHandle<HDRAWDIB>("drawdib");
}

BOOL VFWAPI FakeDrawDibDraw(HDRAWDIB dd, HDC dc, int x, int y, int width, int height, LPBITMAPINFOHEADER header,
                            LPVOID bits, int src_x, int src_y, int src_width, int src_height, UINT flags) {
    // "frame" means the header is world.frame's buffer. The offset is the distance from the header
    // to the pixels in bytes, which tests compare with Avi_PixelDataOffset; for example, a 24-bit
    // frame gives +40.
    const bool our_frame = !world.frame.empty() && header == (void*)world.frame.data();
    const long offset = (long)((BYTE*)bits - (BYTE*)header);
    Call("DrawDibDraw", NameOf(dd) + " " + NameOf(dc) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                            std::to_string(width) + " " + std::to_string(height) +
                            (our_frame ? " frame" : " other") + " +" + std::to_string(offset) + " " +
                            std::to_string(src_x) + " " + std::to_string(src_y) + " " + std::to_string(src_width) +
                            " " + std::to_string(src_height) + " " + std::to_string(flags));
    // Always TRUE; no failure can be injected for this call.
    return TRUE;
}

BOOL VFWAPI FakeDrawDibClose(HDRAWDIB dd) { return Call("DrawDibClose", NameOf(dd)) == 0; }

// Always succeeds and returns a new windowdc handle.
HDC WINAPI FakeGetDC(HWND window) {
    Call("GetDC", Hex((uintptr_t)window));
    return NewHandle<HDC>("windowdc");
}

int WINAPI FakeReleaseDC(HWND window, HDC dc) { return Call("ReleaseDC", Hex((uintptr_t)window) + " " + NameOf(dc)) == 0; }

HBITMAP WINAPI FakeCreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                    DWORD offset) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // Header fields that the log does not print must all be 0; otherwise "(rest not 0)" is
    // appended, so a stray value breaks the expected string.
    const bool rest_zero = h.biSizeImage == 0 && h.biXPelsPerMeter == 0 && h.biYPelsPerMeter == 0 &&
                           h.biClrUsed == 0 && h.biClrImportant == 0;
    HRESULT hr = Call("CreateDIBSection", NameOf(dc) + " size=" + std::to_string(h.biSize) + " " +
                                              std::to_string(h.biWidth) + "x" + std::to_string(h.biHeight) +
                                              " planes=" + std::to_string(h.biPlanes) + " bits=" +
                                              std::to_string(h.biBitCount) + " compression=" +
                                              std::to_string(h.biCompression) + (rest_zero ? "" : " (rest not 0)") +
                                              " usage=" + std::to_string(usage) + " section=" + NameOf(section) +
                                              " offset=" + std::to_string(offset));
    *bits = nullptr;
    if (hr != 0) return nullptr;
    // On success the fake allocates width*height*4 bytes filled with 0xEE (3072 for 32x24) and
    // returns them through bits; world.bitmaps keeps the buffer so tests can compare it with the
    // pointer that ready returned.
    world.bitmaps.emplace_back((size_t)h.biWidth * h.biHeight * 4, 0xEE);
    *bits = world.bitmaps.back().data();
    return NewHandle<HBITMAP>("bitmap");
}

HDC WINAPI FakeCreateCompatibleDC(HDC dc) {
    if (Call("CreateCompatibleDC", NameOf(dc)) != 0) return nullptr;
    return NewHandle<HDC>("memdc");
}

// Stands for the object currently selected, shared by all DCs.
HGDIOBJ selected_before = nullptr;

HGDIOBJ WINAPI FakeSelectObject(HDC dc, HGDIOBJ object) {
    Call("SelectObject", NameOf(dc) + " " + NameOf(object));
    // The first select in a test returns a new stockbitmap handle as the DC's original object.
    // Each later select returns the object passed to the previous one, which is why selecting back
    // logs "SelectObject memdc1 stockbitmap1".
    if (selected_before == nullptr) selected_before = NewHandle<HGDIOBJ>("stockbitmap");
    HGDIOBJ previous = selected_before;
    selected_before = object;
    return previous;
}

BOOL WINAPI FakeDeleteObject(HGDIOBJ object) { return Call("DeleteObject", NameOf(object)) == 0; }
BOOL WINAPI FakeDeleteDC(HDC dc) { return Call("DeleteDC", NameOf(dc)) == 0; }

// Sets every MovPlatform field to its fake, so no call can reach Windows while this platform is
// installed.
MovPlatform FakePlatform() {
    MovPlatform p;
    p.CoCreateInstance = &FakeCoCreateInstance;
    p.mciSendCommandA = &FakeMciSendCommandA;
    p.mciSendStringA = &FakeMciSendStringA;
    p.AVIFileInit = &FakeAVIFileInit;
    p.AVIFileExit = &FakeAVIFileExit;
    p.AVIStreamOpenFromFileA = &FakeAVIStreamOpenFromFileA;
    p.AVIStreamOpenFromFileW = &FakeAVIStreamOpenFromFileW;
    p.AVIStreamInfoA = &FakeAVIStreamInfoA;
    p.AVIStreamLength = &FakeAVIStreamLength;
    p.AVIStreamGetFrameOpen = &FakeAVIStreamGetFrameOpen;
    p.AVIStreamGetFrame = &FakeAVIStreamGetFrame;
    p.AVIStreamGetFrameClose = &FakeAVIStreamGetFrameClose;
    p.AVIStreamRelease = &FakeAVIStreamRelease;
    p.DrawDibOpen = &FakeDrawDibOpen;
    p.DrawDibDraw = &FakeDrawDibDraw;
    p.DrawDibClose = &FakeDrawDibClose;
    p.GetDC = &FakeGetDC;
    p.ReleaseDC = &FakeReleaseDC;
    p.CreateDIBSection = &FakeCreateDIBSection;
    p.CreateCompatibleDC = &FakeCreateCompatibleDC;
    p.SelectObject = &FakeSelectObject;
    p.DeleteObject = &FakeDeleteObject;
    p.DeleteDC = &FakeDeleteDC;
    return p;
}

}  // namespace

// Null prints as "null", the fake filter as "vmr9", a handle made by NewHandle as its name, and
// anything else as its address in hex.
std::string NameOf(const void* handle) {
    if (handle == nullptr) return "null";
    if (handle == static_cast<IBaseFilter*>(&vmr9)) return "vmr9";
    auto it = handle_names.find(handle);
    return it != handle_names.end() ? it->second : Hex((uintptr_t)handle);
}

// Sums the reference counts of all six fake COM objects; the result is 0 once a player has given
// back everything it was handed.
int LiveReferences() { return graph.refs + control.refs + events.refs + audio.refs + window.refs + vmr9.refs; }

// Returns the log and leaves it empty, so each expectation sees only the calls made since the last
// take.
std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    calls.swap(world.calls);
    return calls;
}

void Test::SetUp() {
    world = World();
    handle_names.clear();
    handle_counts.clear();
    selected_before = nullptr;
    // Zeroing the players' globals drops any fake handle that an earlier test left behind, so no
    // player frees it again.
    g_graph_player = GraphPlayer{};
    g_mci_player = MciPlayer{};
    g_avi_reader = AviFrameReader{};
    graph.refs = control.refs = events.refs = audio.refs = window.refs = vmr9.refs = 0;
    // Installed last, after all state is reset, so the fakes are in place before the test body
    // calls any player.
    g_platform = FakePlatform();
}

void Test::TearDown() {
    // Restoring the real platform and clearing the players keeps fake handles from ever reaching
    // real Windows after the fixture ends.
    g_platform = Mov_RealPlatform();
    g_graph_player = GraphPlayer{};
    g_mci_player = MciPlayer{};
    g_avi_reader = AviFrameReader{};
}

}  // namespace fake
