// The AVI frame reader against recording fakes: initialisation counting,
// what each call creates and frees, and where the frame's pixels start.
#include "fake_platform.h"

namespace {

using Calls = std::vector<std::string>;

// A window handle value that is never dereferenced; the fake GetDC and ReleaseDC log it in hex,
// which is why the expectations contain "GetDC 0x4321".
const HWND kWindow = (HWND)0x4321;
// Marker for the bits output: if it is still there after a call, QVAVI_READY did not write bits.
void* const kUnwritten = (void*)0x5EED;

// Outputs of one QVAVI_READY call; a field still at -99 or kUnwritten was left untouched by the
// call.
struct Ready {
    int32_t result;
    int32_t width = -99, height = -99, frames = -99;
    void* bits = kUnwritten;
};

Ready CallReady() {
    Ready r;
    r.result = QVAVI_READY(kWindow, &r.width, &r.height, &r.frames, &r.bits);
    return r;
}

// A packed DIB as the frame getter hands it out.
std::vector<uint8_t> PackedDib(int bit_count, DWORD compression, DWORD colours_used, DWORD header_size = 40) {
    // The header is followed by 2048 zero bytes, room for the largest colour table measured here
    // (1024 bytes at 8 bits). header_size can make the header larger, for example 108, but only
    // the fields of the 40-byte header are set.
    std::vector<uint8_t> dib(header_size + 2048, 0);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    h->biSize = header_size;
    h->biWidth = 32;
    h->biHeight = 24;
    h->biPlanes = 1;
    h->biBitCount = (WORD)bit_count;
    h->biCompression = compression;
    h->biClrUsed = colours_used;
    return dib;
}

// Each test starts from fake::Test::SetUp, which resets the fakes' log and handle numbering as
// well as the reader's global state.
class AviReaderTest : public fake::Test {
protected:
    // Initialised, loaded and ready: the first bitmap and memory DC exist.
    Ready Prepare() {
        EXPECT_EQ(QVAVI_INIT(), 0);
        EXPECT_EQ(QVAVI_LOADW(L"C:\\a.avi"), 0);
        Ready r = CallReady();
        EXPECT_EQ(r.result, 0);
        // Discards the log so that the test's own expectations start after the preparation.
        fake::TakeCalls();
        return r;
    }
};

// What QVAVI_RELEASE logs after a successful ready: the memory DC and the bitmap are freed first,
// then AVIFile and DrawDib. Other tests append it to their expected sequences.
const Calls kReleaseSteps = {"DeleteDC memdc1", "DeleteObject bitmap1", "AVIFileExit", "DrawDibClose drawdib1"};

// Only the first QVAVI_INIT calls AVIFileInit and DrawDibOpen. One release at count 2 still ends
// everything and sets the count to 0, a second release logs nothing, and a later init starts
// afresh.
TEST_F(AviReaderTest, InitCountsAndReleaseEndsTheInitialisation) {
    EXPECT_EQ(QVAVI_INIT(), 0);
    EXPECT_EQ(QVAVI_INIT(), 0);
    EXPECT_EQ(fake::TakeCalls(), (Calls{"AVIFileInit", "DrawDibOpen"}));
    EXPECT_EQ(g_avi_reader.init_count, 2u);
    EXPECT_EQ(QVAVI_RELEASE(), 0);
    EXPECT_EQ(fake::TakeCalls(), (Calls{"AVIFileExit", "DrawDibClose drawdib1"}));
    EXPECT_EQ(g_avi_reader.init_count, 0u);
    QVAVI_RELEASE();
    EXPECT_EQ(fake::TakeCalls(), Calls{});
    EXPECT_EQ(QVAVI_INIT(), 0);
    EXPECT_EQ(fake::TakeCalls(), (Calls{"AVIFileInit", "DrawDibOpen"}));
}

// With DrawDibOpen failing, init returns -1, undoes its AVIFileInit and leaves the count at 0.
// Clearing world.results removes the failure, so the next init succeeds.
TEST_F(AviReaderTest, InitWithoutDrawDibFailsAndStaysBalanced) {
    Fail("DrawDibOpen", 1);
    EXPECT_EQ(QVAVI_INIT(), -1);
    EXPECT_EQ(fake::TakeCalls(), (Calls{"AVIFileInit", "DrawDibOpen", "AVIFileExit"}));
    EXPECT_EQ(g_avi_reader.init_count, 0u);
    fake::world.results.clear();
    EXPECT_EQ(QVAVI_INIT(), 0);
    EXPECT_EQ(fake::TakeCalls(), (Calls{"AVIFileInit", "DrawDibOpen"}));
}

// The expected log shows ready opening the frame getter, reading the stream info and length, and
// then creating a 32-bit DIB section and a memory DC from the window's DC, which it gives back
// before returning.
TEST_F(AviReaderTest, LoadReadyDrawCloseRelease) {
    EXPECT_EQ(QVAVI_INIT(), 0);
    EXPECT_EQ(QVAVI_LOADW(L"C:\\a.avi"), 0);
    Ready r = CallReady();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.width, 32);
    EXPECT_EQ(r.height, 24);
    EXPECT_EQ(r.frames, 3);
    ASSERT_EQ(fake::world.bitmaps.size(), 1u);
    EXPECT_EQ(r.bits, fake::world.bitmaps[0].data());
    EXPECT_EQ(fake::TakeCalls(),
              (Calls{
                  "AVIFileInit",
                  "DrawDibOpen",
                  "AVIStreamOpenFromFileW C:\\a.avi vids 0 mode=0 handler=null",
                  "AVIStreamGetFrameOpen stream1 null",
                  "AVIStreamInfoA stream1 140",
                  "AVIStreamLength stream1",
                  "GetDC 0x4321",
                  "CreateDIBSection windowdc1 size=40 32x24 planes=1 bits=32 compression=0 usage=0 section=null "
                  "offset=0",
                  "CreateCompatibleDC windowdc1",
                  "ReleaseDC 0x4321 windowdc1",
              }));

    // A 24-bit BI_RGB frame has no colour table, so DrawDibDraw receives pixels 40 bytes past the
    // header ("+40").
    fake::world.frame = PackedDib(24, BI_RGB, 0);
    EXPECT_EQ(QVAVI_DRAW(1, 32, 24), 0);
    // The draw selects the bitmap into the memory DC and afterwards selects back the object it
    // displaced, which the fake names stockbitmap1.
    EXPECT_EQ(fake::TakeCalls(), (Calls{
                                     "AVIStreamGetFrame getter1 1",
                                     "SelectObject memdc1 bitmap1",
                                     "DrawDibDraw drawdib1 memdc1 0 0 32 24 frame +40 0 0 -1 -1 0",
                                     "SelectObject memdc1 stockbitmap1",
                                 }));
    EXPECT_EQ(QVAVI_DRAW(3, 32, 24), 0);  // past the end: nothing drawn
    // For frame 3 of a 3-frame stream the fake returns null, so only the fetch is logged.
    EXPECT_EQ(fake::TakeCalls(), Calls{"AVIStreamGetFrame getter1 3"});

    EXPECT_EQ(QVAVI_CLOSE(), 0);
    EXPECT_EQ(fake::TakeCalls(), (Calls{"AVIStreamGetFrameClose getter1", "AVIStreamRelease stream1"}));
    // A second close, and a draw after it, log nothing: no stream or getter is left.
    QVAVI_CLOSE();
    EXPECT_EQ(QVAVI_DRAW(0, 32, 24), 0);
    EXPECT_EQ(fake::TakeCalls(), Calls{});
    // The DIB section and the memory DC outlive the close; only release frees them.
    EXPECT_EQ(QVAVI_RELEASE(), 0);
    EXPECT_EQ(fake::TakeCalls(), kReleaseSteps);
}

// With no ready call there is no bitmap and no memory DC, and the draw does not even fetch a
// frame.
TEST_F(AviReaderTest, DrawBeforeReadyDrawsNothing) {
    EXPECT_EQ(QVAVI_INIT(), 0);
    EXPECT_EQ(QVAVI_LOADA("a.avi"), 0);
    fake::world.frame = PackedDib(24, BI_RGB, 0);
    fake::TakeCalls();
    EXPECT_EQ(QVAVI_DRAW(0, 32, 24), 0);
    EXPECT_EQ(fake::TakeCalls(), Calls{});
}

// A failed load first closes the prepared getter and stream, then returns the open's result
// unchanged and runs the full release.
TEST_F(AviReaderTest, FailedLoadPassesTheCodeOnAndReleases) {
    Prepare();
    const int32_t missing = (int32_t)0x8004406F;
    Fail("AVIStreamOpenFromFileA", missing);
    EXPECT_EQ(QVAVI_LOADA("C:\\missing.avi"), missing);
    Calls expected = {"AVIStreamGetFrameClose getter1", "AVIStreamRelease stream1",
                      "AVIStreamOpenFromFileA C:\\missing.avi vids 0 mode=0 handler=null"};
    expected.insert(expected.end(), kReleaseSteps.begin(), kReleaseSteps.end());
    EXPECT_EQ(fake::TakeCalls(), expected);
    EXPECT_EQ(g_avi_reader.stream, nullptr);
    EXPECT_EQ(g_avi_reader.init_count, 0u);
    EXPECT_EQ(g_avi_reader.draw_dib, nullptr);

    // Uninitialised: a later load fails the same way and frees nothing twice.
    fake::world.results.clear();
    // The value 1 comes back unchanged as well, and nothing else is logged.
    Fail("AVIStreamOpenFromFileW", 1);
    EXPECT_EQ(QVAVI_LOADW(L"x"), 1);
    EXPECT_EQ(fake::TakeCalls(), Calls{"AVIStreamOpenFromFileW x vids 0 mode=0 handler=null"});
}

// Each case makes one step of ready fail. The result codes are -1 (no getter), -2 (no info), -3
// (zero frames: size written, bits not) and -4 (bitmap, memory DC or a frame rectangle whose top
// exceeds its bottom), together with the freeing steps each case expects at the end of the log.
TEST_F(AviReaderTest, EachReadyFailureWritesItsShareAndReleases) {
    struct Case {
        const char* name;
        const char* failing;
        LONG length;
        RECT frame;
        int32_t result;
        bool size_written, bits_written;
        Calls freed;
    } cases[] = {
        {"no getter", "AVIStreamGetFrameOpen", 3, {0, 0, 32, 24}, -1, false, false,
         {"AVIFileExit", "DrawDibClose drawdib1"}},
        {"no info", "AVIStreamInfoA", 3, {0, 0, 32, 24}, -2, false, false, {"AVIFileExit", "DrawDibClose drawdib1"}},
        {"no frames", "", 0, {0, 0, 32, 24}, -3, true, false, {"AVIFileExit", "DrawDibClose drawdib1"}},
        {"no bitmap", "CreateDIBSection", 3, {0, 0, 32, 24}, -4, true, true,
         {"DeleteDC memdc1", "AVIFileExit", "DrawDibClose drawdib1"}},
        {"no memory dc", "CreateCompatibleDC", 3, {0, 0, 32, 24}, -4, true, true,
         {"DeleteObject bitmap1", "AVIFileExit", "DrawDibClose drawdib1"}},
        {"upside-down frame", "", 3, {0, 24, 32, 0}, -4, true, true,
         {"DeleteDC memdc1", "AVIFileExit", "DrawDibClose drawdib1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again for each case, so every case starts from fresh fakes and reader state,
        // and its handles are numbered from 1.
        SetUp();
        // An empty name means no call fails; such a case fails through the stream length or the
        // frame rectangle instead.
        if (*c.failing) Fail(c.failing, 1);
        fake::world.stream_length = c.length;
        fake::world.frame_rect = c.frame;
        ASSERT_EQ(QVAVI_INIT(), 0);
        ASSERT_EQ(QVAVI_LOADA("a.avi"), 0);
        fake::TakeCalls();
        Ready r = CallReady();
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.width != -99, c.size_written);
        EXPECT_EQ(r.height, c.size_written ? c.frame.bottom - c.frame.top : -99);
        EXPECT_EQ(r.frames, c.size_written ? c.length : -99);
        EXPECT_EQ(r.bits != kUnwritten, c.bits_written);
        Calls calls = fake::TakeCalls();
        // Only the tail of the log is compared, because the freeing steps come last whatever ready
        // did before them.
        ASSERT_GE(calls.size(), c.freed.size());
        EXPECT_EQ(Calls(calls.end() - c.freed.size(), calls.end()), c.freed);
        EXPECT_EQ(g_avi_reader.init_count, 0u);
        EXPECT_EQ(g_avi_reader.dib_section, nullptr);
        EXPECT_EQ(g_avi_reader.memory_dc, nullptr);
        // The stream, and the getter when there was one, wait for the close.
        QVAVI_CLOSE();
        calls = fake::TakeCalls();
        EXPECT_EQ(calls.back(), "AVIStreamRelease stream1");
        // Close releases the stream in every case, and also closes the getter except when opening
        // the getter failed (-1).
        EXPECT_EQ(calls.size(), c.result == -1 ? 1u : 2u);
    }
}

// Without a load there is no stream: ready returns -1, writes nothing, and still runs the release
// steps that end the initialisation.
TEST_F(AviReaderTest, ReadyWithoutStreamReturnsMinusOne) {
    EXPECT_EQ(QVAVI_INIT(), 0);
    fake::TakeCalls();
    Ready r = CallReady();
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.width, -99);
    EXPECT_EQ(fake::TakeCalls(), (Calls{"AVIFileExit", "DrawDibClose drawdib1"}));
}

// After a close, ready on a second file creates no new DIB section or memory DC and leaves bits
// unwritten. The fake still holds one bitmap, the first pointer stays valid, and the next draw
// selects bitmap1, even though the new frame is 64x48.
TEST_F(AviReaderTest, SecondFileAfterCloseReusesTheFirstBitmap) {
    Ready first = Prepare();
    QVAVI_CLOSE();
    fake::world.frame_rect = {0, 0, 64, 48};
    EXPECT_EQ(QVAVI_LOADA("b.avi"), 0);
    fake::TakeCalls();
    Ready second = CallReady();
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.width, 64);
    EXPECT_EQ(second.height, 48);
    EXPECT_EQ(second.bits, kUnwritten);
    EXPECT_EQ(fake::TakeCalls(), (Calls{"AVIStreamGetFrameOpen stream2 null", "AVIStreamInfoA stream2 140",
                                        "AVIStreamLength stream2", "GetDC 0x4321", "ReleaseDC 0x4321 windowdc2"}));
    EXPECT_EQ(fake::world.bitmaps.size(), 1u);
    EXPECT_EQ(first.bits, fake::world.bitmaps[0].data());

    fake::world.frame = PackedDib(24, BI_RGB, 0);
    QVAVI_DRAW(0, 64, 48);
    // Entry 1 is the SelectObject that follows the frame fetch.
    EXPECT_EQ(fake::TakeCalls()[1], "SelectObject memdc1 bitmap1");
}

// A second ready closes the getter it replaces before opening getter2; a new load closes that
// getter and the old stream before it opens the new file.
TEST_F(AviReaderTest, LoadOrReadyAgainClosesWhatItReplaces) {
    Prepare();
    EXPECT_EQ(CallReady().result, 0);
    EXPECT_EQ(fake::TakeCalls()[0], "AVIStreamGetFrameClose getter1");
    EXPECT_EQ(QVAVI_LOADW(L"b.avi"), 0);
    EXPECT_EQ(fake::TakeCalls(), (Calls{"AVIStreamGetFrameClose getter2", "AVIStreamRelease stream1",
                                        "AVIStreamOpenFromFileW b.avi vids 0 mode=0 handler=null"}));
}

// Each expected offset is the header plus 4 bytes per colour. The colour count is biClrUsed when
// nonzero, otherwise 2^bits for 8 bits or fewer; 24 bits with 2 colours gives 48. BI_BITFIELDS
// with a 40-byte header adds three 4-byte masks (52), while the 108-byte header holds its masks
// within itself (108).
TEST_F(AviReaderTest, PixelDataFollowTheColourTableOrMasks) {
    const struct {
        int bits;
        DWORD compression, colours, header_size;
        size_t offset;
    } table[] = {
        {24, BI_RGB, 0, 40, 40},       {32, BI_RGB, 0, 40, 40},        {24, BI_RGB, 2, 40, 48},
        {8, BI_RGB, 0, 40, 40 + 1024}, {8, BI_RGB, 16, 40, 40 + 64},   {4, BI_RGB, 0, 40, 40 + 64},
        {1, BI_RGB, 0, 40, 40 + 8},    {16, BI_BITFIELDS, 0, 40, 52},  {32, BI_BITFIELDS, 0, 108, 108},
    };
    for (const auto& row : table) {
        std::vector<uint8_t> dib = PackedDib(row.bits, row.compression, row.colours, row.header_size);
        EXPECT_EQ(Avi_PixelDataOffset(reinterpret_cast<BITMAPINFOHEADER*>(dib.data())), row.offset)
            << row.bits << " bits, compression " << row.compression << ", " << row.colours << " colours";
    }

    Prepare();
    // An 8-bit frame with biClrUsed 0 has a 256-entry table, so its pixels start at 40 + 1024 =
    // 1064; entry 2 of the log is the DrawDibDraw call.
    fake::world.frame = PackedDib(8, BI_RGB, 0);
    QVAVI_DRAW(2, 32, 24);
    EXPECT_EQ(fake::TakeCalls()[2], "DrawDibDraw drawdib1 memdc1 0 0 32 24 frame +1064 0 0 -1 -1 0");
}

}  // namespace
