// The harness's own checks: the stack check tells the calling conventions
// apart, and the writers produce what they claim.
#include "plugin_test.h"

#include <string.h>

namespace {

#ifdef _WIN32
// Forces the caller-cleans convention so the check has a callee that leaves its arguments on the
// stack.
#define QV_CDECL __cdecl
#else
#define QV_CDECL __attribute__((cdecl))
#endif

int32_t WINAPI StdcallSum(int32_t a, int32_t b, int32_t c) { return a + b + c; }
int32_t QV_CDECL CdeclSum(int32_t a, int32_t b, int32_t c) { return a + b + c; }
int64_t WINAPI StdcallWide(int32_t a) { return (int64_t)a << 32 | 7; }
int32_t WINAPI StdcallNone() { return 42; }

TEST(StdcallCheck, BalancedOnlyForTheStandardConvention) {
    qvhost::CheckedCall s = qvhost::CallStdcallChecked((const void*)&StdcallSum, {1, 2, 3});
    EXPECT_EQ(s.esp_delta, 0);
    EXPECT_EQ((int32_t)s.result, 6);

    qvhost::CheckedCall c = qvhost::CallStdcallChecked((const void*)&CdeclSum, {1, 2, 3});
    // The caller-cleans callee pops nothing, so esp ends 3 * 4 = 12 bytes below where a
    // standard-convention callee leaves it.
    EXPECT_EQ(c.esp_delta, -12);
    EXPECT_EQ((int32_t)c.result, 6);

    qvhost::CheckedCall w = qvhost::CallStdcallChecked((const void*)&StdcallWide, {5});
    EXPECT_EQ(w.esp_delta, 0);
    // The 64-bit result arrives in EDX:EAX, with 5 in the high half and 7 in the low half.
    EXPECT_EQ((int64_t)w.result, ((int64_t)5 << 32) | 7);

    EXPECT_EQ(qvhost::CallStdcallChecked((const void*)&StdcallNone, {}).esp_delta, 0);
}

TEST(Writers, WavAndBmpHeaders) {
    const std::string dir = qvhost::ProgramDir();
    const int16_t pcm[4] = {1, -1, 2, -2};
    ASSERT_TRUE(qvhost::WriteWav16(dir + "writer_test.wav", pcm, sizeof pcm, 2, 48000));
    std::vector<uint8_t> wav;
    ASSERT_TRUE(qvhost::ReadFileBytes(dir + "writer_test.wav", &wav));
    ASSERT_EQ(wav.size(), 44u + sizeof pcm);
    EXPECT_EQ(memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(memcmp(wav.data() + 44, pcm, sizeof pcm), 0);

    // two rows given bottom-up (negative stride) come out top row first
    const Pixel32 px[4] = {1, 2, 3, 4};
    // With px + 2 and a stride of -8, row 0 holds pixels 3 and 4 and row 1 holds pixels 1 and 2.
    // The file is 54 header bytes plus 2 * 2 * 4 pixel bytes, and its first pixel is 3.
    ASSERT_TRUE(qvhost::WriteBmp32(dir + "writer_test.bmp", px + 2, 2, 2, -8));
    std::vector<uint8_t> bmp;
    ASSERT_TRUE(qvhost::ReadFileBytes(dir + "writer_test.bmp", &bmp));
    ASSERT_EQ(bmp.size(), 54u + 16u);
    Pixel32 first;
    memcpy(&first, bmp.data() + 54, 4);
    EXPECT_EQ(first, 3u);
}

}  // namespace
