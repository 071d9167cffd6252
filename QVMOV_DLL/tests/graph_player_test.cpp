// The DirectShow player against recording fakes: the calls it makes, in
// order, what each failure leaves behind, and the event loop.
#include <algorithm>

#include "fake_platform.h"

namespace {

using Calls = std::vector<std::string>;

const HWND kOwner = (HWND)0x1234;

// Passes the fixed rectangle 10, 20, 320, 240, so expected log lines can spell those numbers out.
// The default volume 128 appears in the log as put_Volume -1204.
int32_t Play(int32_t use_vmr9 = 0, const WCHAR* path = L"movie.avi", int32_t volume = 128) {
    return QVMOV_PLAY(kOwner, path, 10, 20, 320, 240, volume, use_vmr9);
}

// The fields of the player that hold a reference.
std::string FieldsSet() {
    // Reads the player's global directly, so a test can see which interfaces a failed Play left
    // set and that a release cleared each one.
    const GraphPlayer& p = g_graph_player;
    std::string s;
    if (p.graph) s += " graph";
    if (p.control) s += " control";
    if (p.vmr9_filter) s += " vmr9";
    if (p.events) s += " events";
    if (p.video_window) s += " window";
    if (p.audio) s += " audio";
    return s;
}

// Log of a full release after a Play that added the renderer. The notify window is cleared and the
// event interface released before playback is stopped and the window hidden and detached; audio is
// released last. Tests that played without the renderer drop the vmr9 line.
const Calls kRelease = {
    "events.SetNotifyWindow 0x0 0x0 0",
    "events.Release",
    "control.Stop",
    "window.put_Visible 0",
    "window.put_MessageDrain 0x0",
    "vmr9.Release",
    "window.Release",
    "control.Release",
    "graph.Release",
    "audio.Release",
};

class GraphPlayerTest : public fake::Test {};

TEST_F(GraphPlayerTest, PlayBuildsTheGraphWithTheRendererBeforeTheFile) {
    // With 1 the renderer is created and added before RenderFile, so the file's streams can
    // connect to it. The event, window and audio interfaces are queried only after rendering
    // succeeds.
    EXPECT_EQ(Play(1), 0);
    EXPECT_EQ(fake::TakeCalls(), (Calls{
                                     "CoCreateInstance FilterGraph IGraphBuilder outer=null context=3",
                                     "graph.QueryInterface IMediaControl",
                                     "CoCreateInstance VideoMixingRenderer9 IBaseFilter outer=null context=3",
                                     "graph.AddFilter vmr9 VMR-9",
                                     "graph.RenderFile movie.avi null",
                                     "graph.QueryInterface IMediaEventEx",
                                     "graph.QueryInterface IVideoWindow",
                                     "graph.QueryInterface IBasicAudio",
                                     "window.put_Owner 0x1234",
                                     "window.put_WindowStyle 0x56000000",
                                     "window.SetWindowPosition 10 20 320 240",
                                     "window.put_Width 320",
                                     "window.put_Height 240",
                                     "window.put_Visible -1",
                                     "window.SetWindowForeground -1",
                                     "events.SetNotifyWindow 0x1234 0x8001 0",
                                     "audio.put_Volume -1204",
                                     "control.Run",
                                 }));
    EXPECT_EQ(FieldsSet(), " graph control vmr9 events window audio");

    // After the first release no field is set and no fake reference is alive, so the second
    // release finds nothing and logs nothing.
    QVMOV_RELEASE();
    EXPECT_EQ(fake::TakeCalls(), kRelease);
    EXPECT_EQ(FieldsSet(), "");
    EXPECT_EQ(fake::LiveReferences(), 0);
    QVMOV_RELEASE();
    EXPECT_EQ(fake::TakeCalls(), Calls{});
}

TEST_F(GraphPlayerTest, NoRendererUnlessAskedForOne) {
    // Zero and the two negative values never create the renderer, while 2 does below. Each Play in
    // the loop also releases the graph built by the previous iteration.
    for (int32_t use_vmr9 : {0, -1, INT32_MIN}) {
        EXPECT_EQ(Play(use_vmr9), 0);
        for (const std::string& call : fake::TakeCalls()) {
            EXPECT_EQ(call.find("VideoMixingRenderer9"), std::string::npos) << call;
            EXPECT_EQ(call.find("AddFilter"), std::string::npos) << call;
        }
        EXPECT_EQ(g_graph_player.vmr9_filter, nullptr);
    }
    EXPECT_EQ(Play(2), 0);
    EXPECT_NE(g_graph_player.vmr9_filter, nullptr);
    QVMOV_RELEASE();
    EXPECT_EQ(fake::LiveReferences(), 0);
}

// Each row fails one call with E_NOINTERFACE and expects Play's code for that step, e.g. a failing
// AddFilter gives -5 and leaves graph, control and renderer set. Both creating the graph and
// querying IMediaControl give -2. Nothing is released on failure; only QVMOV_RELEASE frees what
// was made.
TEST_F(GraphPlayerTest, EachFailureReturnsAtOnceAndKeepsWhatWasMade) {
    struct Case {
        const char* failing;
        int32_t use_vmr9;
        int32_t result;
        const char* fields;
    } cases[] = {
        {"CoCreateInstance FilterGraph", 1, -2, ""},
        {"graph.QueryInterface IMediaControl", 1, -2, " graph"},
        {"CoCreateInstance VideoMixingRenderer9", 1, -4, " graph control"},
        {"graph.AddFilter", 1, -5, " graph control vmr9"},
        {"graph.RenderFile", 1, -100, " graph control vmr9"},
        {"graph.RenderFile", 0, -100, " graph control"},
        {"graph.QueryInterface IMediaEventEx", 0, -10, " graph control"},
        {"graph.QueryInterface IVideoWindow", 0, -11, " graph control events"},
        {"graph.QueryInterface IBasicAudio", 0, -12, " graph control events window"},
        {"events.SetNotifyWindow", 0, -107, " graph control events window audio"},
        {"control.Run", 0, -108, " graph control events window audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        fake::world.results.clear();
        Fail(c.failing, E_NOINTERFACE);
        EXPECT_EQ(Play(c.use_vmr9), c.result);
        EXPECT_EQ(FieldsSet(), c.fields);
        const Calls calls = fake::TakeCalls();
        ASSERT_FALSE(calls.empty());
        // The failing call has to be the last line logged, so Play returned without calling
        // anything after it.
        EXPECT_EQ(calls.back().rfind(c.failing, 0), 0u) << calls.back();
        // The release after each row also has to clear every field and reference the partial Play
        // left, not only those of a full graph.
        QVMOV_RELEASE();
        EXPECT_EQ(FieldsSet(), "");
        EXPECT_EQ(fake::LiveReferences(), 0);
        fake::TakeCalls();
    }
}

TEST_F(GraphPlayerTest, SetNotifyWindowFailureLeavesTheWindowShownButNothingRunning) {
    // The window is set up before SetNotifyWindow, and the volume and Run come after it. A failure
    // there therefore leaves a visible window whose graph never runs.
    Fail("events.SetNotifyWindow");
    EXPECT_EQ(Play(), -107);
    const Calls calls = fake::TakeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "window.put_Visible -1"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "control.Run"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "audio.put_Volume -1204"), 0);
}

TEST_F(GraphPlayerTest, UnexaminedResultsAndSuccessCodesDoNotStopPlay) {
    // Only the listed results stop Play. A success code from RenderFile still reaches Run and
    // returns 0, as do failing owner, position and volume calls. A failed SetWindowPosition skips
    // the width call.
    Fail("graph.RenderFile", VFW_S_PARTIAL_RENDER);  // a success code
    Fail("window.put_Owner");
    Fail("window.SetWindowPosition");
    Fail("audio.put_Volume");
    EXPECT_EQ(Play(), 0);
    const Calls calls = fake::TakeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "window.put_Width 320"), 0);
    EXPECT_EQ(calls.back(), "control.Run");
}

TEST_F(GraphPlayerTest, EmptyPathLeavesTheMoviePlaying) {
    ASSERT_EQ(Play(), 0);
    fake::TakeCalls();
    // An empty string and a null path both return -1 before any call, so the graph from the
    // earlier Play stays whole.
    EXPECT_EQ(Play(0, L""), -1);
    EXPECT_EQ(Play(0, nullptr), -1);
    EXPECT_EQ(fake::TakeCalls(), Calls{});
    EXPECT_EQ(FieldsSet(), " graph control events window audio");
}

TEST_F(GraphPlayerTest, SecondPlayReleasesTheFirstGraphBeforeCreatingTheNext) {
    // The first graph had the renderer, so the full release, vmr9 line included, must be logged
    // before the second graph is created.
    ASSERT_EQ(Play(1), 0);
    fake::TakeCalls();
    ASSERT_EQ(Play(0, L"second.avi"), 0);
    const Calls calls = fake::TakeCalls();
    ASSERT_GT(calls.size(), kRelease.size());
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + kRelease.size()), kRelease);
    EXPECT_EQ(calls[kRelease.size()], "CoCreateInstance FilterGraph IGraphBuilder outer=null context=3");
    QVMOV_RELEASE();
    EXPECT_EQ(fake::LiveReferences(), 0);
}

TEST_F(GraphPlayerTest, EventEndsPlaybackOnCompleteOrUserAbortOnly) {
    EXPECT_EQ(QVMOV_EVENT(), 0);  // no graph: nothing is called
    EXPECT_EQ(fake::TakeCalls(), Calls{});

    // Events are taken with a zero timeout and each one's parameters freed. The error abort does
    // not end the loop, but either end code releases the player at once and returns 1, leaving the
    // paused event queued behind it.
    for (long end : {EC_COMPLETE, EC_USERABORT}) {
        SCOPED_TRACE(end);
        ASSERT_EQ(Play(), 0);
        fake::TakeCalls();
        fake::world.events = {{EC_ERRORABORT, 11, 12}, {end, 21, 22}, {EC_PAUSED, 31, 32}};
        EXPECT_EQ(QVMOV_EVENT(), 1);
        Calls expected = {
            "events.GetEvent 0", "events.FreeEventParams 3 11 12",
            "events.GetEvent 0", "events.FreeEventParams " + std::to_string(end) + " 21 22",
        };
        Calls release = kRelease;
        // These Plays add no renderer, so their release logs no vmr9 line.
        release.erase(std::find(release.begin(), release.end(), "vmr9.Release"));
        expected.insert(expected.end(), release.begin(), release.end());
        EXPECT_EQ(fake::TakeCalls(), expected);
        EXPECT_EQ(fake::world.events.size(), 1u);  // behind the end: not taken
        EXPECT_EQ(FieldsSet(), "");
        EXPECT_EQ(fake::LiveReferences(), 0);
        // Once released, the player makes no call and reports 0.
        EXPECT_EQ(QVMOV_EVENT(), 0);
        EXPECT_EQ(fake::TakeCalls(), Calls{});
    }
}

TEST_F(GraphPlayerTest, EventTakesEveryOtherEventAndKeepsTheGraph) {
    ASSERT_EQ(Play(), 0);
    fake::TakeCalls();
    fake::world.events = {{EC_ERRORABORT, 1, 2}, {EC_PAUSED, 3, 4}};
    // Both events are taken and freed, and a third GetEvent ends the loop with 0 and every
    // reference kept.
    EXPECT_EQ(QVMOV_EVENT(), 0);
    EXPECT_EQ(fake::TakeCalls(), (Calls{"events.GetEvent 0", "events.FreeEventParams 3 1 2", "events.GetEvent 0",
                                        "events.FreeEventParams 14 3 4", "events.GetEvent 0"}));
    EXPECT_EQ(FieldsSet(), " graph control events window audio");

    fake::world.events = {{EC_COMPLETE, 0, 0}};
    // A failing GetEvent ends the loop before the queued completion is taken, so the graph
    // survives.
    Fail("events.GetEvent");
    EXPECT_EQ(QVMOV_EVENT(), 0);
    EXPECT_EQ(fake::TakeCalls(), Calls{"events.GetEvent 0"});
    EXPECT_EQ(FieldsSet(), " graph control events window audio");
}

TEST_F(GraphPlayerTest, StopKeepsEveryReference) {
    // Without a graph Stop calls nothing. With one, a failing Stop still returns 0 and drops no
    // reference, so the later completion event releases everything.
    EXPECT_EQ(QVMOV_STOP(), 0);
    EXPECT_EQ(fake::TakeCalls(), Calls{});
    ASSERT_EQ(Play(), 0);
    fake::TakeCalls();
    Fail("control.Stop");
    EXPECT_EQ(QVMOV_STOP(), 0);
    EXPECT_EQ(fake::TakeCalls(), Calls{"control.Stop"});
    EXPECT_EQ(FieldsSet(), " graph control events window audio");
    fake::world.events = {{EC_COMPLETE, 0, 0}};
    EXPECT_EQ(QVMOV_EVENT(), 1);
    EXPECT_EQ(fake::LiveReferences(), 0);
}

TEST_F(GraphPlayerTest, SetPosPassesTheRectangleUnchanged) {
    // Without a graph SetPos returns -1 and logs nothing.
    EXPECT_EQ(QVMOV_SETPOS(1, 2, 3, 4), -1);
    EXPECT_EQ(fake::TakeCalls(), Calls{});
    ASSERT_EQ(Play(), 0);
    fake::TakeCalls();
    // The rectangle reaches the window as given, zero and negative sizes included. Width and
    // height are then set again on their own.
    EXPECT_EQ(QVMOV_SETPOS(0, -5, 0, -7), 0);
    EXPECT_EQ(fake::TakeCalls(),
              (Calls{"window.SetWindowPosition 0 -5 0 -7", "window.put_Width 0", "window.put_Height -7"}));
    Fail("window.SetWindowPosition");
    // A failing SetWindowPosition makes SetPos return -1 and skips the width and height calls.
    EXPECT_EQ(QVMOV_SETPOS(1, 2, 3, 4), -1);
    EXPECT_EQ(fake::TakeCalls(), Calls{"window.SetWindowPosition 1 2 3 4"});
}

TEST_F(GraphPlayerTest, VolumeTable) {
    // Without a graph the level is neither sent nor kept for the next Play.
    EXPECT_EQ(QVMOV_SETVOLUME(128), 0);  // no graph: not stored either
    EXPECT_EQ(fake::TakeCalls(), Calls{});
    ASSERT_EQ(Play(0, L"movie.avi", 256), 0);
    const Calls calls = fake::TakeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "audio.put_Volume 0"), 1);

    // Every row fits 4000 × log10(level / 256), truncated toward zero, with levels of 0 and below
    // clamped to -10000 and levels of 256 and above to 0. For example, 128 gives 4000 × log10(0.5)
    // ≈ -1204.1, logged as -1204; 192 gives about -499.8, logged as -499.
    const struct {
        int32_t level;
        long volume;
    } table[] = {{INT32_MIN, -10000}, {-5, -10000}, {0, -10000}, {1, -9632}, {2, -8428}, {16, -4816},
                 {64, -2408},         {128, -1204}, {192, -499}, {255, -6},   {256, 0},    {300, 0},
                 {INT32_MAX, 0}};
    for (const auto& row : table) {
        EXPECT_EQ(QVMOV_SETVOLUME(row.level), 0);
        EXPECT_EQ(fake::TakeCalls(), Calls{"audio.put_Volume " + std::to_string(row.volume)}) << row.level;
    }
}

TEST(GraphPlayerVersion, DllVer) {
    // Only selector 0 answers 1000; the other selectors tested give 0.
    EXPECT_EQ(QVMOV_DLLVER(0), 1000);
    EXPECT_EQ(QVMOV_DLLVER(1), 0);
    EXPECT_EQ(QVMOV_DLLVER(-1), 0);
}

}  // namespace
