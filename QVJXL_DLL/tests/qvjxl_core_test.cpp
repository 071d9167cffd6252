// The calling thread's record after each result of QVJXL_LOAD and
// QVJXL_DECODE, and the byte count of the decoded image.
#include <atomic>
#include <thread>

#include "qvjxl_internal.h"
#include "qvjxl_test_support.h"

// A counting allocator: the program is linked with --wrap=malloc, so the
// mallocs of the plug-in's code linked into it come here. While counting,
// it notes the largest request and refuses any of 64 MiB or more (so that a
// decode that should not allocate one does not take it either).
namespace {
std::atomic<bool> g_counting{false};
std::atomic<size_t> g_largest_request{0};
const size_t kLargeRequest = (size_t)64 << 20;
}  // namespace

extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) {
    if (g_counting) {
        size_t largest = g_largest_request;
        while (size > largest && !g_largest_request.compare_exchange_weak(largest, size)) {
        }
        if (size >= kLargeRequest) return nullptr;
    }
    return __real_malloc(size);
}

namespace {

// The largest malloc request that `call` makes.
template <class F> size_t LargestRequestOf(F call) {
    g_largest_request = 0;
    g_counting = true;
    call();
    g_counting = false;
    return g_largest_request;
}

const QvjxlApi kApi = {QVJXL_DLLVER, QVJXL_LOAD, QVJXL_DECODE, QVJXL_RESERVED, QVJXL_RELEASE};

class QvjxlCore : public ::testing::Test {
protected:
    void TearDown() override { QVJXL_RELEASE(); }
    static const ThreadDecodeState& State() { return *Jxl_ThreadState(); }
    static void ExpectNoImage() {
        EXPECT_EQ(State().decoder, nullptr);
        EXPECT_EQ(State().runner, nullptr);
        EXPECT_EQ(State().input, nullptr);
        EXPECT_EQ(State().input_size, 0u);
    }
    static void ExpectHeld(const std::vector<uint8_t>& data) {
        EXPECT_NE(State().decoder, nullptr);
        EXPECT_NE(State().runner, nullptr);
        EXPECT_EQ(State().input, data.data());
        EXPECT_EQ(State().input_size, data.size());
    }
};

TEST_F(QvjxlCore, EveryThreadStartsWithoutImage) {
    ThreadDecodeState seen;
    memset(&seen, 0xAB, sizeof seen);
    std::thread([&] { seen = *Jxl_ThreadState(); }).join();
    ThreadDecodeState zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&seen, &zero, sizeof zero), 0);
}

TEST_F(QvjxlCore, LoadKeepsDecoderAndRunnerUntilRelease) {
    struct Case {
        const char* file;  // null: empty data
        int32_t result;
        uint32_t xsize;    // of the header kept in the record, 0 when none was read
    } cases[] = {
        {nullptr, QVJXL_BAD_IMAGE, 0},
        {"not_jxl.bin", QVJXL_BAD_IMAGE, 0},
        {"cut_header.jxl", QVJXL_BAD_IMAGE, 0},
        {"flat_8193x1.jxl", QVJXL_TOO_LARGE, 8193},
        {"opaque.jxl", QVJXL_OK, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "empty data");
        std::vector<uint8_t> data = c.file ? qvtest::ReadData(c.file) : std::vector<uint8_t>(1);
        if (!c.file) data.resize(0);
        EXPECT_EQ(LoadBytes(kApi, data).result, c.result);
        ExpectHeld(data);
        if (c.xsize) {
            EXPECT_EQ(State().basic_info.xsize, c.xsize);
        }
        EXPECT_EQ(QVJXL_RELEASE(), 0);
        ExpectNoImage();
        // the header stays in the record after release
        if (c.xsize) {
            EXPECT_EQ(State().basic_info.xsize, c.xsize);
        }
    }
}

TEST_F(QvjxlCore, LoadReleasesAnImageLeftOpen) {
    std::vector<uint8_t> first = qvtest::ReadData("alpha.jxl");
    std::vector<uint8_t> second = qvtest::ReadData("opaque.jxl");
    ASSERT_EQ(LoadBytes(kApi, first).result, QVJXL_OK);
    Loaded l = LoadBytes(kApi, second);
    ASSERT_EQ(l.result, QVJXL_OK);
    ExpectHeld(second);
    HostRows host(l.width, (int32_t)l.height);
    ASSERT_EQ(QVJXL_DECODE(host.dest(), (int32_t)l.height, host.stride()), QVJXL_OK);
    ExpectRows(host, Reference(second), (int32_t)l.height);
}

TEST_F(QvjxlCore, DecodeFailuresKeepTheImageOpen) {
    std::vector<uint8_t> cut = qvtest::ReadData("cut_pixels.jxl");
    std::vector<uint8_t> opaque = qvtest::ReadData("opaque.jxl");
    HostRows host(48, 32);

    ASSERT_EQ(LoadBytes(kApi, cut).result, QVJXL_OK);
    EXPECT_EQ(QVJXL_DECODE(host.dest(), 32, host.stride()), QVJXL_INCOMPLETE);
    ExpectHeld(cut);
    // the decoder still points at the freed buffer: a second try must not use it
    EXPECT_EQ(QVJXL_DECODE(host.dest(), 32, host.stride()), QVJXL_INCOMPLETE);
    ExpectHeld(cut);
    EXPECT_EQ(QVJXL_RELEASE(), 0);
    // a new image on the thread decodes again
    ASSERT_EQ(LoadBytes(kApi, opaque).result, QVJXL_OK);
    HostRows rows(48, 32);
    EXPECT_EQ(QVJXL_DECODE(rows.dest(), 32, rows.stride()), QVJXL_OK);

    // A header whose byte count this process cannot address gives 2 before
    // anything is allocated or started.
    struct Size {
        uint32_t xsize, ysize;
    } sizes[] = {{65536, 65536}, {0xFFFFFFFF, 0xFFFFFFFF}, {32768, 16384}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.xsize << "x" << size.ysize);
        ASSERT_EQ(LoadBytes(kApi, opaque).result, QVJXL_OK);
        Jxl_ThreadState()->basic_info.xsize = size.xsize;
        Jxl_ThreadState()->basic_info.ysize = size.ysize;
        EXPECT_EQ(QVJXL_DECODE(host.dest(), 32, host.stride()), QVJXL_NO_BUFFER);
        ExpectHeld(opaque);
        EXPECT_EQ(QVJXL_RELEASE(), 0);
    }
    EXPECT_TRUE(host.Untouched());
}

// A decode after a load that returned 101 has no header of this image: it
// must not size a buffer by the header of the thread's previous image (up to
// 256 MiB for one of 8192 x 8192) before the decoder refuses it.
TEST_F(QvjxlCore, DecodeAfterRefusedLoadAllocatesNothingLarge) {
    const std::vector<uint8_t> large = qvtest::ReadData("flat_8192x8192.jxl");
    const std::vector<const char*> refused = {nullptr, "not_jxl.bin", "cut_header.jxl"};
    for (const char* file : refused) {
        SCOPED_TRACE(file ? file : "empty data");
        Loaded l = LoadBytes(kApi, large);
        ASSERT_EQ(l.result, QVJXL_OK);
        ASSERT_EQ(l.width, 8192u);
        ASSERT_EQ(QVJXL_RELEASE(), 0);

        std::vector<uint8_t> data = file ? qvtest::ReadData(file) : std::vector<uint8_t>(1);
        if (!file) data.resize(0);
        ASSERT_EQ(LoadBytes(kApi, data).result, QVJXL_BAD_IMAGE);
        HostRows host(4, 4);
        int32_t decoded = -1;
        const size_t largest = LargestRequestOf([&] { decoded = QVJXL_DECODE(host.dest(), 4, host.stride()); });
        EXPECT_EQ(decoded, QVJXL_BUFFER_REFUSED);
        EXPECT_LT(largest, (size_t)1 << 20) << "a buffer sized by the previous image's header";
        EXPECT_TRUE(host.Untouched());
        ExpectHeld(data);
        EXPECT_EQ(QVJXL_RELEASE(), 0);
    }
}

TEST_F(QvjxlCore, SuccessfulDecodeReleasesTheImage) {
    std::vector<uint8_t> data = qvtest::ReadData("red_1x1.jxl");
    ASSERT_EQ(LoadBytes(kApi, data).result, QVJXL_OK);
    HostRows host(1, 1);
    EXPECT_EQ(QVJXL_DECODE(host.dest(), 1, host.stride()), QVJXL_OK);
    ExpectNoImage();
    EXPECT_EQ(QVJXL_DECODE(host.dest(), 1, host.stride()), QVJXL_NO_IMAGE);
}

TEST(QvjxlOutputBytes, CountsExactlyOrRefuses) {
    struct Case {
        uint32_t xsize, ysize;
        bool ok;
        size_t bytes;
    } cases[] = {
        {0, 0, true, 0},
        {1, 1, true, 4},
        {8192, 8192, true, 268435456},
        {8193, 8192, true, 268468224},
        {32768, 16383, true, 2147352576},
        {32768, 16384, false, 0},     // 2^31 bytes: more than half the address space
        {65536, 65536, false, 0},     // 2^34: wraps to 0 in 32 bits
        {0xFFFFFFFF, 0xFFFFFFFF, false, 0},
    };
    for (const Case& c : cases) {
        JxlBasicInfo info;
        memset(&info, 0, sizeof info);
        info.xsize = c.xsize;
        info.ysize = c.ysize;
        size_t bytes = 12345;
        EXPECT_EQ(Jxl_OutputBytes(info, &bytes), c.ok) << c.xsize << "x" << c.ysize;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.xsize << "x" << c.ysize;
        }
    }
}

}  // namespace
