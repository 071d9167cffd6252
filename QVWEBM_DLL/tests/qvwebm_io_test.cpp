// The file input beneath the demuxer, and the callbacks' stream across
// open and release.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "counting_io.h"
#include "host_support.h"
#include "qvwebm_internal.h"
#include "webm_builder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// A 10-byte file "0123456789" beside the test program, read through the
// callbacks' stream variable.
class WebmIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = qvhost::ProgramDir() + "webm_io_test.bin";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        fputs("0123456789", f);
        fclose(f);
        file = fopen(path.c_str(), "rb");
        ASSERT_TRUE(file);
        g_webm_io_file = file;
    }
    void TearDown() override {
        g_webm_io_file = nullptr;
        if (file) fclose(file);
        remove(path.c_str());
    }
    std::string path;
    FILE* file = nullptr;
    void* io = &g_webm_io_file;
};

TEST_F(WebmIoTest, ReadResults) {
    char buf[16] = {};
    EXPECT_EQ(WebmIo_Read(buf, 4, io), 1);
    EXPECT_EQ(memcmp(buf, "0123", 4), 0);
    EXPECT_EQ(WebmIo_Read(buf, 0, io), 1);
    // past the end: 0, with the bytes up to the end stored
    EXPECT_EQ(WebmIo_Read(buf, 10, io), 0);
    EXPECT_EQ(memcmp(buf, "456789", 6), 0);
    EXPECT_EQ(WebmIo_Read(buf, 0, io), 1);
    EXPECT_EQ(WebmIo_Read(buf, 1, io), 0);

    // a stream that cannot be read fails without reaching its end: -1
    FILE* out = fopen((path + ".w").c_str(), "wb");
    ASSERT_TRUE(out);
    g_webm_io_file = out;
    EXPECT_EQ(WebmIo_Read(buf, 1, io), -1);
    fclose(out);
    remove((path + ".w").c_str());
}

TEST_F(WebmIoTest, SeekAndTell) {
    const struct {
        int64_t offset;
        int origin;
        int result;
        int64_t position;
    } cases[] = {
        {3, SEEK_SET, 0, 3},
        {2, SEEK_CUR, 0, 5},
        {-1, SEEK_END, 0, 9},
        {-20, SEEK_SET, -1, 9},                  // before the start
        {int64_t(1) << 31, SEEK_SET, -1, 9},     // does not fit 32 bits
        {-(int64_t(1) << 31) - 1, SEEK_CUR, -1, 9},
        {INT32_MAX, SEEK_SET, 0, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(WebmIo_Seek(c.offset, c.origin, io), c.result);
        EXPECT_EQ(WebmIo_Tell(io), c.position);
    }
}

#ifndef _WIN32
// Positions of 2 GiB and more do not fit: tell gives -1 (a sparse file).
TEST_F(WebmIoTest, TellFailsFromTwoGiB) {
    const std::string big = path + ".big";
    const int fd = open64(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate64(fd, (int64_t(1) << 31) + 4096), 0);
    close(fd);
    FILE* f = fopen64(big.c_str(), "rb");
    ASSERT_TRUE(f);
    g_webm_io_file = f;
    ASSERT_EQ(fseeko64(f, INT32_MAX, SEEK_SET), 0);
    EXPECT_EQ(WebmIo_Tell(io), INT32_MAX);
    char c;
    EXPECT_EQ(WebmIo_Read(&c, 1, io), 1);
    EXPECT_EQ(WebmIo_Tell(io), -1);
    fclose(f);
    remove(big.c_str());
}
#endif

// Rows that are width * 4 bytes apart need that stride to fit an int: a
// track wider than that converts nothing.
TEST(WebmConvert, TrackTooWideForAStride) {
    vpx_image_t* image = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, 16, 16, 16);
    ASSERT_TRUE(image);
    std::vector<Pixel32> pixels(16 * 16, 7);
    EXPECT_EQ(Webm_ConvertPicture(image, 16, 16, pixels.data()), 0);
    EXPECT_EQ(pixels[0] >> 24, 255u);
    std::fill(pixels.begin(), pixels.end(), 7);
    EXPECT_EQ(Webm_ConvertPicture(image, 0x20000000, 1, pixels.data()), -1);
    EXPECT_EQ(pixels[0], 7u);
    vpx_img_free(image);
}

// Release clears the state; the next open hands the callbacks its own stream.
TEST(WebmState, OpenPointsTheCallbacksAtItsOwnStream) {
    const std::string clip = std::string(QV_TEST_DATA) + "/vp8.webm";
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(QVWEBM_OPEN(clip.c_str(), 0, 0, nullptr, nullptr, 0), 0);
        ASSERT_TRUE(g_webm_state);
        EXPECT_EQ(g_webm_io_file, g_webm_state->file);
        EXPECT_EQ(g_webm_state->decoder_ready, 1);
        EXPECT_EQ(g_webm_state->video_track, 0u);
        EXPECT_EQ(QVWEBM_RELEASE(), 0);
        EXPECT_EQ(g_webm_state, nullptr);
    }
}

// Played from start to end, the file passes through the callbacks once,
// front to back, and the only seeks are the two that measure it: to its end
// and back to its start. The stream is set up as QVWEBM_OPEN sets it up.
// Besides two fixtures, two long movies made here: 600 VP8 pictures in
// 6.9 MB with 5-second clusters and an index at the end, and 600 1080p VP9
// pictures in 20.8 MB.
TEST(WebmState, PlaybackReadsTheFileOnceFrontToBack) {
    using webm::Bytes;
    // a key frame, then smaller frames
    auto gop = [](size_t key, size_t other, size_t n) {
        std::vector<Bytes> frames = {webm::Noise(key, 1)};
        for (size_t i = 1; i < n; ++i) frames.push_back(webm::Noise(other + 7 * i, static_cast<uint32_t>(i + 1)));
        return frames;
    };
    auto fixture = [](const char* name) {
        Bytes bytes;
        EXPECT_TRUE(qvhost::ReadFileBytes(std::string(QV_TEST_DATA) + "/" + name, &bytes));
        return bytes;
    };
    const struct {
        const char* what;
        Bytes bytes;
        long packets;
    } cases[] = {
        {"vp8.webm", fixture("vp8.webm"), 4},
        {"with_audio.webm", fixture("with_audio.webm"), 25},
        {"600 VP8 pictures",
         webm::Movie(webm::VideoTrack(1, "V_VP8", 1280, 720), gop(60000, 9700, 30), 600, 33, 150, 6000), 600},
        {"600 1080p VP9 pictures",
         webm::Movie(webm::VideoTrack(1, "V_VP9", 1920, 1080), gop(300000, 30000, 60), 600, 40, 125, 6000), 600},
    };
    const std::string path = qvhost::ProgramDir() + "webm_io_movie.webm";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FILE* out = fopen(path.c_str(), "wb");
        ASSERT_TRUE(out);
        ASSERT_EQ(fwrite(c.bytes.data(), 1, c.bytes.size(), out), c.bytes.size());
        fclose(out);

        FILE* file = fopen(path.c_str(), "rb");
        ASSERT_TRUE(file);
        setvbuf(file, nullptr, _IOFBF, WEBM_IO_BUFFER_SIZE);
        g_webm_io_file = file;
        CountingIo io(nestegg_io{WebmIo_Read, WebmIo_Seek, WebmIo_Tell, &g_webm_io_file});
        EXPECT_EQ(PlayThrough(io.Io()), c.packets);
        g_webm_io_file = nullptr;
        fclose(file);
        const uint64_t size = c.bytes.size();
        EXPECT_LE(io.bytes, size + size / 20 + 4096) << "of " << size;
        EXPECT_LE(io.seeks, 2);
    }
    remove(path.c_str());
}

}  // namespace
