// Sixteen host threads load and decode JPEG XL images of different sizes,
// some of them damaged, through QVJXL at the same time, each on its own
// per-thread state; every result and every pixel must equal what a single
// thread got for the same image.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plugin_test.h"
#include "qvjxl.h"

namespace {

struct Api {
    QvjxlLoadFn load;
    QvjxlDecodeFn decode;
    QvjxlReleaseFn release;
};

struct Outcome {
    int32_t loaded = -1, decoded = -1;
    uint32_t width = 0, height = 0;
    uint8_t opaque = 0;
    std::vector<Pixel32> pixels;
    bool operator==(const Outcome& o) const {
        return loaded == o.loaded && decoded == o.decoded && width == o.width && height == o.height &&
               opaque == o.opaque && pixels == o.pixels;
    }
};

// One image, as a host decodes it on the calling thread.
Outcome Decode(const Api& api, const std::vector<uint8_t>& data) {
    Outcome o;
    o.loaded = api.load(data.data(), (uint32_t)data.size(), &o.width, &o.height, &o.opaque);
    if (o.loaded == QVJXL_OK) {
        o.pixels.assign((size_t)o.width * o.height, 0);
        o.decoded = api.decode(o.pixels.data(), (int32_t)o.height, (int32_t)o.width * 4);
    }
    if (o.decoded != QVJXL_OK) api.release();
    return o;
}

std::vector<std::vector<uint8_t>> Images() {
    std::vector<std::vector<uint8_t>> images;
    for (const char* name : {"red_1x1.jxl", "alpha.jxl", "opaque.jxl", "opaque_container.jxl", "lossy.jxl",
                             "flat_512x256.jxl", "cut_pixels.jxl", "cut_header.jxl", "not_jxl.bin", "anim.jxl",
                             "flat_8193x1.jxl"})
        images.push_back(qvtest::ReadData(name));
    // damaged copies: bytes flipped inside the pixel data, and the data cut short
    for (const char* name : {"alpha.jxl", "opaque.jxl"}) {
        std::vector<uint8_t> bytes = qvtest::ReadData(name);
        for (size_t i = bytes.size() / 2; i < bytes.size(); i += 37) bytes[i] ^= 0x5A;
        images.push_back(bytes);
        bytes.resize(bytes.size() * 2 / 3);
        images.push_back(bytes);
    }
    return images;
}

TEST(QvjxlStress, SixteenThreadsDecodeAsOneDoes) {
    qvhost::Plugin& p = qvtest::LoadPlugin("QVJXL");
    ASSERT_TRUE(p.loaded()) << p.error();
    const Api api = {p.Get<QvjxlLoadFn>(QVJXL_ORDINAL_LOAD, "QVJXL_LOAD"),
                     p.Get<QvjxlDecodeFn>(QVJXL_ORDINAL_DECODE, "QVJXL_DECODE"),
                     p.Get<QvjxlReleaseFn>(QVJXL_ORDINAL_RELEASE, "QVJXL_RELEASE")};
    ASSERT_TRUE(api.load && api.decode && api.release);

    const std::vector<std::vector<uint8_t>> images = Images();
    std::vector<Outcome> expected;
    for (const std::vector<uint8_t>& image : images) expected.push_back(Decode(api, image));
    // the set holds decoded, damaged and refused images
    int decoded = 0, failed = 0;
    for (const Outcome& o : expected) (o.decoded == QVJXL_OK ? decoded : failed)++;
    EXPECT_GE(decoded, 5);
    EXPECT_GE(failed, 5);

    const int kThreads = 16, kRounds = 3;
    std::atomic<int> mismatches{0}, runs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
                for (size_t i = 0; i < images.size(); ++i) {
                    const size_t k = (i + (size_t)t * 5 + (size_t)round) % images.size();  // each its own order
                    if (!(Decode(api, images[k]) == expected[k])) ++mismatches;
                    ++runs;
                }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(runs.load(), kThreads * kRounds * (int)images.size());
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
