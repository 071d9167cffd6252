// QVWEBM through its exports, loaded as the host loads it.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugin_test.h"
#include "qvwebm.h"
#include "reference_decoder.h"
#include "webm_builder.h"

namespace {

using webm::Bytes;

struct Api {
    decltype(&QVWEBM_OPEN) open;
    decltype(&QVWEBM_DECODE) decode;
    decltype(&QVWEBM_GETPOS) get_pos;
    decltype(&QVWEBM_GETDURATION) get_duration;
    decltype(&QVWEBM_RELEASE) release;
};

const Api& Plugin() {
    static Api api = [] {
        qvhost::Plugin& p = qvtest::LoadPlugin("QVWEBM");
        EXPECT_TRUE(p.loaded()) << p.error();
        Api a;
        a.open = p.Get<decltype(a.open)>(1, "QVWEBM_OPEN");
        a.decode = p.Get<decltype(a.decode)>(2, "QVWEBM_DECODE");
        a.get_pos = p.Get<decltype(a.get_pos)>(3, "QVWEBM_GETPOS");
        a.get_duration = p.Get<decltype(a.get_duration)>(4, "QVWEBM_GETDURATION");
        a.release = p.Get<decltype(a.release)>(5, "QVWEBM_RELEASE");
        return a;
    }();
    return api;
}

class QvwebmTest : public ::testing::Test {
protected:
    void SetUp() override {
        api = Plugin();
        ASSERT_TRUE(api.open && api.decode && api.get_pos && api.get_duration && api.release);
    }
    void TearDown() override { api.release(); }

    int32_t Open(const std::string& path, int32_t* w = nullptr, int32_t* h = nullptr) {
        return api.open(path.c_str(), 0, 0, w, h, 0);
    }
    // Writes `bytes` to a file beside the test program and returns its path.
    static std::string TempFile(const std::string& name, const Bytes& bytes) {
        const std::string path = qvhost::ProgramDir() + "qvwebm_" + name;
        FILE* f = fopen(path.c_str(), "wb");
        EXPECT_TRUE(f);
        if (f) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        return path;
    }
    static ReferenceVideo Reference(const std::string& file) {
        ReferenceVideo video;
        EXPECT_TRUE(DecodeReference(qvtest::DataPath(file), &video)) << file;
        return video;
    }
    // Decodes until the end, at most `limit` pictures; returns their count.
    int DecodeAll(Pixel32* pixels, int limit = 20) {
        int n = 0;
        int32_t r;
        while ((r = api.decode(pixels, 0, 0)) == 0 && n < limit) ++n;
        EXPECT_EQ(r, 1);
        EXPECT_EQ(api.decode(pixels, 0, 0), 1);  // latched
        return n;
    }

    Api api;
};

TEST_F(QvwebmTest, ExportsUseTheStandardConvention) {
    const std::string path = qvtest::DataPath("vp8.webm");
    int32_t w = 0, h = 0;
    qvhost::CheckedCall c = qvhost::CallStdcallChecked(
        (const void*)api.open, {(uint32_t)(uintptr_t)path.c_str(), 0, 0, (uint32_t)(uintptr_t)&w,
                                (uint32_t)(uintptr_t)&h, 0});
    EXPECT_EQ(c.esp_delta, 0);
    EXPECT_EQ((int32_t)c.result, 0);
    std::vector<Pixel32> pixels(64 * 48);
    c = qvhost::CallStdcallChecked((const void*)api.decode, {(uint32_t)(uintptr_t)pixels.data(), 0, 0});
    EXPECT_EQ(c.esp_delta, 0);
    EXPECT_EQ((int32_t)c.result, 0);
    c = qvhost::CallStdcallChecked((const void*)api.get_duration, {});
    EXPECT_EQ(c.esp_delta, 0);
    EXPECT_EQ((int64_t)c.result, 400);
    c = qvhost::CallStdcallChecked((const void*)api.get_pos, {});
    EXPECT_EQ(c.esp_delta, 0);
    EXPECT_EQ((int64_t)c.result, 0);
    c = qvhost::CallStdcallChecked((const void*)api.release, {});
    EXPECT_EQ(c.esp_delta, 0);
    EXPECT_EQ((int32_t)c.result, 0);
    // 64-bit -1 in EDX:EAX when nothing is open
    EXPECT_EQ((int64_t)qvhost::CallStdcallChecked((const void*)api.get_pos, {}).result, -1);
}

// Every picture equals libvpx + libyuv used directly on the same frames;
// pictures in formats without a conversion are never shown.
TEST_F(QvwebmTest, PicturesMatchTheLibrariesUsedDirectly) {
    const struct {
        const char* file;
        size_t pictures;
        int64_t duration_ms;
        int64_t last_ms;  // GETPOS at the end
    } cases[] = {
        {"vp8.webm", 4, 400, 300},        {"vp9_420.webm", 4, 400, 300}, {"vp9_444.webm", 4, 400, 300},
        {"vp9_10bit.webm", 4, 400, 300},  {"with_audio.webm", 4, 408, 307}, {"live.webm", 4, 0, 300},
        {"vp9_422.webm", 0, 400, 300},    {"vp9_12bit.webm", 0, 400, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ReferenceVideo ref = Reference(c.file);
        int32_t w = -1, h = -1;
        ASSERT_EQ(Open(qvtest::DataPath(c.file), &w, &h), 0);
        EXPECT_EQ(w, ref.track_width);
        EXPECT_EQ(h, ref.track_height);
        EXPECT_EQ(api.get_pos(), 0);
        EXPECT_EQ(api.get_duration(), c.duration_ms);
        std::vector<Pixel32> pixels(static_cast<size_t>(w) * h);
        size_t shown = 0;
        while (api.decode(pixels.data(), 0, 0) == 0) {
            ASSERT_LT(shown, ref.pictures.size());
            const ReferencePicture& pic = ref.pictures[shown++];
            EXPECT_EQ(pic.width, w);
            EXPECT_TRUE(pixels == pic.pixels) << "picture " << shown;
            EXPECT_EQ(api.get_pos(), static_cast<int64_t>(pic.time_ms));
        }
        EXPECT_EQ(shown, c.pictures);
        if (c.pictures) {
            EXPECT_EQ(ref.pictures.size(), c.pictures);
        }
        EXPECT_EQ(api.get_pos(), c.last_ms);
        EXPECT_EQ(api.decode(pixels.data(), 0, 0), 1);
        EXPECT_EQ(api.release(), 0);
    }
}

TEST_F(QvwebmTest, FailedOpensLeaveNothingOpen) {
    const std::string text = TempFile("text.webm", Bytes(64, 'x'));
    const struct {
        std::string path;
        bool null_path;
        int32_t w, h;  // what the ints hold afterwards (-7: untouched)
    } cases[] = {
        {qvtest::DataPath("missing.webm"), false, -7, -7},
        {"", true, -7, -7},
        {text, false, -7, -7},
        {qvtest::DataPath("audio_only.webm"), false, -7, -7},
        {qvtest::DataPath("av1.webm"), false, 32, 24},  // size known before the codec is examined
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(Open(qvtest::DataPath("vp8.webm")), 0);  // released by the failing open
        int32_t w = -7, h = -7;
        EXPECT_EQ(api.open(c.null_path ? nullptr : c.path.c_str(), 0, 0, &w, &h, 0), -1);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(api.get_pos(), -1);
        EXPECT_EQ(api.get_duration(), -1);
        EXPECT_EQ(api.release(), -1);
    }
}

TEST_F(QvwebmTest, StateTableAndCodes) {
    Pixel32 px[64 * 48];
    EXPECT_EQ(api.release(), -1);
    EXPECT_EQ(api.decode(px, 0, 0), -1);
    EXPECT_EQ(api.decode(nullptr, 0, 0), -1);
    EXPECT_EQ(api.get_pos(), -1);
    EXPECT_EQ(api.get_duration(), -1);

    // a second open replaces the first; null size pointers are fine
    ASSERT_EQ(Open(qvtest::DataPath("vp9_420.webm")), 0);
    ASSERT_EQ(Open(qvtest::DataPath("vp8.webm")), 0);
    EXPECT_EQ(api.decode(nullptr, 0, 0), -2);
    EXPECT_EQ(api.decode(px, 0, 0), 0);
    EXPECT_EQ(api.decode(px, 0, 0), 0);
    EXPECT_EQ(api.get_pos(), 100);
    EXPECT_EQ(DecodeAll(px), 2);
    EXPECT_EQ(api.decode(nullptr, 0, 0), -2);
    EXPECT_EQ(api.get_pos(), 300);
    EXPECT_EQ(api.release(), 0);
    EXPECT_EQ(api.release(), -1);
    EXPECT_EQ(api.get_pos(), -1);

    // the same file again from its start
    ASSERT_EQ(Open(qvtest::DataPath("vp8.webm")), 0);
    EXPECT_EQ(DecodeAll(px), 4);
}

// A 1,999,999 ns duration is 1 ms; a file without clusters opens and ends.
TEST_F(QvwebmTest, DurationTruncatesToMilliseconds) {
    using namespace webm;
    const Bytes file = File({Element(kInfo, Cat({Uint(kTimecodeScale, 1), Float(kDuration, 1999999)})),
                             Element(kTracks, VideoTrack(1, "V_VP8", 16, 16))});
    ASSERT_EQ(Open(TempFile("duration.webm", file)), 0);
    EXPECT_EQ(api.get_duration(), 1);
    Pixel32 px[16 * 16];
    EXPECT_EQ(DecodeAll(px), 0);
}

// Rewrites the track's PixelWidth and PixelHeight of vp8.webm (64 x 48).
Bytes WithTrackSize(Bytes bytes, uint8_t width, uint8_t height) {
    const uint8_t w[] = {0xB0, 0x81, 64}, h[] = {0xBA, 0x81, 48};
    auto wi = std::search(bytes.begin(), bytes.end(), w, w + 3);
    auto hi = std::search(bytes.begin(), bytes.end(), h, h + 3);
    EXPECT_TRUE(wi != bytes.end() && hi != bytes.end());
    if (wi != bytes.end()) wi[2] = width;
    if (hi != bytes.end()) hi[2] = height;
    return bytes;
}

// The overlap of picture and track size is written at the top left; the
// rest of the buffer keeps what it held.
TEST_F(QvwebmTest, PictureAndTrackSizeOverlap) {
    const ReferenceVideo ref = Reference("vp8.webm");
    ASSERT_FALSE(ref.pictures.empty());
    const Bytes vp8 = qvtest::ReadData("vp8.webm");
    const Pixel32 kUntouched = 0x12345678;
    const struct {
        uint8_t w, h;
    } sizes[] = {{16, 10}, {80, 60}, {64, 20}, {100, 48}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << int(s.w) << "x" << int(s.h));
        int32_t w = 0, h = 0;
        ASSERT_EQ(Open(TempFile("size.webm", WithTrackSize(vp8, s.w, s.h)), &w, &h), 0);
        ASSERT_EQ(w, s.w);
        ASSERT_EQ(h, s.h);
        std::vector<Pixel32> pixels(static_cast<size_t>(w) * h, kUntouched);
        ASSERT_EQ(api.decode(pixels.data(), 0, 0), 0);
        const ReferencePicture& pic = ref.pictures[0];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Pixel32 expected = (x < pic.width && y < pic.height) ? pic.pixels[y * pic.width + x] : kUntouched;
                ASSERT_EQ(pixels[y * w + x], expected) << x << "," << y;
            }
        api.release();
    }
}

// A track size of 0 opens, is reported, and never yields a picture: the
// first decode reads the whole stream.
TEST_F(QvwebmTest, ZeroTrackSizeShowsNothing) {
    const Bytes vp8 = qvtest::ReadData("vp8.webm");
    const struct {
        uint8_t w, h;
    } sizes[] = {{0, 48}, {64, 0}};
    for (const auto& s : sizes) {
        int32_t w = -1, h = -1;
        ASSERT_EQ(Open(TempFile("zero.webm", WithTrackSize(vp8, s.w, s.h)), &w, &h), 0);
        EXPECT_EQ(w, s.w);
        EXPECT_EQ(h, s.h);
        Pixel32 px = 7;
        EXPECT_EQ(api.decode(&px, 0, 0), 1);
        EXPECT_EQ(px, 7u);
        EXPECT_EQ(api.get_pos(), 300);
        api.release();
    }
}

// Several frames laced in one packet give one picture; the frames after it
// go with the packet. Audio packets between pictures leave the position.
TEST_F(QvwebmTest, LacedPacketsAndForeignTracks) {
    using namespace webm;
    const ReferenceVideo ref = Reference("vp8.webm");
    ASSERT_EQ(ref.frames.size(), 4u);
    const Bytes file = File({
        Info(400),
        Element(kTracks, Cat({AudioTrack(2, "A_OPUS"), VideoTrack(1, "V_VP8", 64, 48)})),
        Cluster(0, {SimpleBlock(1, 0, {ref.frames[0], ref.frames[1]}), SimpleBlock(2, 150, {Bytes(9, 1)}),
                    SimpleBlock(1, 200, {ref.frames[2], ref.frames[3]})}),
    });
    ASSERT_EQ(Open(TempFile("laced.webm", file)), 0);
    std::vector<Pixel32> pixels(64 * 48);
    ASSERT_EQ(api.decode(pixels.data(), 0, 0), 0);
    EXPECT_TRUE(pixels == ref.pictures[0].pixels);
    EXPECT_EQ(api.get_pos(), 0);
    // frame 2 follows frame 0 without frame 1: the decoder decides what it shows
    const int32_t r = api.decode(pixels.data(), 0, 0);
    EXPECT_TRUE(r == 0 || r == 1);
    EXPECT_EQ(api.get_pos(), 200);
    EXPECT_EQ(DecodeAll(pixels.data()), 0);
    EXPECT_EQ(api.get_pos(), 200);
}

// Cut or damaged files: the documented codes, never a crash or a hang. A
// file cut short shows the picture of every block that lies wholly before
// the cut, then ends with 1.
TEST_F(QvwebmTest, CutAndDamagedFilesEndWithOne) {
    // vp8.webm: two clusters of two pictures, then the cues
    const Bytes vp8 = qvtest::ReadData("vp8.webm");
    const ReferenceVideo ref = Reference("vp8.webm");
    const std::vector<size_t> ends = webm::BlockEnds(vp8);
    ASSERT_EQ(ends.size(), ref.pictures.size());
    std::vector<size_t> cuts = {420, vp8.size() - 30};
    for (size_t end : ends) cuts.insert(cuts.end(), {end - 1, end, end + 30});
    std::vector<Pixel32> pixels(64 * 48);
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        ASSERT_EQ(Open(TempFile("cut.webm", Bytes(vp8.begin(), vp8.begin() + std::min(cut, vp8.size())))), 0);
        const size_t complete = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
        size_t shown = 0;
        while (api.decode(pixels.data(), 0, 0) == 0) {
            ASSERT_LT(shown, complete);
            EXPECT_TRUE(pixels == ref.pictures[shown++].pixels);
        }
        EXPECT_EQ(shown, complete);
        EXPECT_EQ(api.decode(pixels.data(), 0, 0), 1);
        api.release();
    }
    const Bytes vp9 = qvtest::ReadData("vp9_420.webm");
    for (size_t i = 0; i < vp9.size(); i += 3) {
        Bytes bytes = vp9;
        bytes[i] ^= 0xA5;
        int32_t w = 0, h = 0;
        if (Open(TempFile("damaged.webm", bytes), &w, &h) != 0) continue;
        std::vector<Pixel32> buffer(static_cast<size_t>(w) * h + 1);
        if (static_cast<int64_t>(w) * h <= (1 << 22)) DecodeAll(buffer.data());
        api.release();
    }
}

}  // namespace
