// The MCI player against recording fakes: its commands, flags, parameter
// blocks and command strings.
#include "fake_platform.h"

namespace {

using Calls = std::vector<std::string>;

// Stands for the parent window in the open line and the callback target in the play line; the
// fakes only log it.
const HWND kWindow = (HWND)0x4321;

class MciPlayerTest : public fake::Test {};

TEST_F(MciPlayerTest, PlayClosesOpensPutsAndPlays) {
    // Play sends stop and close for the alias as strings, then opens the file under that alias as
    // a child of the window. It places the video with put and plays with notification to the same
    // window. The put rectangle is given by corners: position 10, 20 and size 320 × 240 become
    // 10,20,330,260.
    EXPECT_EQ(QVMCI_PLAYA(kWindow, "C:\\movies\\clip.mpg", 10, 20, 320, 240), 1);
    EXPECT_EQ(fake::TakeCalls(),
              (Calls{
                  "mci \"stop qvmcimovie\"",
                  "mci \"close qvmcimovie\"",
                  "mci open device=0 flags=0x32600 type=MPEGVideo element=C:\\movies\\clip.mpg alias=qvmcimovie "
                  "style=0x56000000 parent=0x4321",
                  "mci put device=7 flags=0x50000 rect=10,20,330,260 callback=0x0",
                  "mci play device=7 flags=0x1 callback=0x4321 from=0 to=0",
              }));
    EXPECT_EQ(g_mci_player.opened, 1);

    // The device id written by the open is the one put and play use, here 9 instead of 7.
    fake::world.mci_device = 9;
    EXPECT_EQ(QVMCI_PLAYA(kWindow, "b.mpg", 0, 0, 64, 48), 1);
    const Calls calls = fake::TakeCalls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[3], "mci put device=9 flags=0x50000 rect=0,0,64,48 callback=0x0");
    EXPECT_EQ(calls[4], "mci play device=9 flags=0x1 callback=0x4321 from=0 to=0");
}

TEST_F(MciPlayerTest, FailedOpenReturnsZeroAndNeverResetsOpened) {
    // A nonzero open result makes Play return 0 after its three calls, with opened never set.
    Fail("mci open", 277);
    EXPECT_EQ(QVMCI_PLAYA(kWindow, "missing.mpg", 0, 0, 1, 1), 0);
    EXPECT_EQ(fake::TakeCalls().size(), 3u);  // stop, close, open
    EXPECT_EQ(g_mci_player.opened, 0);
    // While no open has ever succeeded, the volume is refused with -1 and nothing is sent.
    EXPECT_EQ(QVMCI_SETVOLUME(256), -1);
    EXPECT_EQ(fake::TakeCalls(), Calls{});

    fake::world.results.clear();
    ASSERT_EQ(QVMCI_PLAYA(kWindow, "a.mpg", 0, 0, 1, 1), 1);
    // Only a successful open touches opened. A later failed open, a release and a stop all leave
    // it at 1.
    Fail("mci open", 277);
    EXPECT_EQ(QVMCI_PLAYA(kWindow, "missing.mpg", 0, 0, 1, 1), 0);
    QVMCI_RELEASE();
    QVMCI_STOP();
    EXPECT_EQ(g_mci_player.opened, 1);
}

TEST_F(MciPlayerTest, PutAndPlayResultsAreIgnored) {
    // Play's result depends only on the open; put and play results are not examined.
    Fail("mci put", 1);
    Fail("mci play", 1);
    EXPECT_EQ(QVMCI_PLAYA(kWindow, "a.mpg", 0, 0, 1, 1), 1);
    EXPECT_EQ(g_mci_player.opened, 1);
}

TEST_F(MciPlayerTest, RectangleFarCornerWrapsLikeThe32BitSum) {
    // The far corner is x + width and y + height in 32-bit arithmetic: -10 + 5 = -5 and -20 + 30 =
    // 10, while INT32_MAX + 1 wraps to INT32_MIN.
    EXPECT_EQ(QVMCI_PLAYA(kWindow, "a.mpg", -10, -20, 5, 30), 1);
    EXPECT_EQ(fake::TakeCalls()[3], "mci put device=7 flags=0x50000 rect=-10,-20,-5,10 callback=0x0");
    EXPECT_EQ(QVMCI_PLAYA(kWindow, "a.mpg", INT32_MAX, 0, 1, 0), 1);
    EXPECT_EQ(fake::TakeCalls()[3], "mci put device=7 flags=0x50000 rect=2147483647,0,-2147483648,0 callback=0x0");
}

TEST_F(MciPlayerTest, StopAndReleaseSendTheirStrings) {
    // Stop and Release send their strings whether or not anything was ever opened.
    EXPECT_EQ(QVMCI_STOP(), 0);
    EXPECT_EQ(QVMCI_RELEASE(), 0);
    EXPECT_EQ(fake::TakeCalls(), (Calls{"mci \"stop qvmcimovie\"", "mci \"stop qvmcimovie\"", "mci \"close qvmcimovie\""}));
}

TEST_F(MciPlayerTest, VolumeTable) {
    EXPECT_EQ(QVMCI_SETVOLUME(128), -1);
    EXPECT_EQ(fake::TakeCalls(), Calls{});
    ASSERT_EQ(QVMCI_PLAYA(kWindow, "a.mpg", 0, 0, 1, 1), 1);
    QVMCI_RELEASE();  // the alias is closed, but the volume is still sent
    fake::TakeCalls();
    // Each volume is level × 1000 / 256, truncated toward zero, unclamped and wide enough not to
    // overflow. For example, 255 gives 996.09 → 996, -1 gives -3.9 → -3, and INT32_MAX gives
    // 8388607996.
    const struct {
        int32_t level;
        const char* volume;
    } table[] = {{256, "1000"}, {128, "500"}, {255, "996"}, {1, "3"}, {0, "0"}, {-1, "-3"}, {300, "1171"},
                 {INT32_MAX, "8388607996"}, {INT32_MIN, "-8388608000"}};
    for (const auto& row : table) {
        EXPECT_EQ(QVMCI_SETVOLUME(row.level), 0);
        EXPECT_EQ(fake::TakeCalls(), Calls{std::string("mci \"setaudio qvmcimovie volume to ") + row.volume + "\""})
            << row.level;
    }
}

}  // namespace
