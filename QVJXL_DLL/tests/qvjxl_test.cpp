// QVJXL as the host uses it: loaded as a plug-in, called through its
// exports, compared with libjxl used directly.
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <jxl/decode.h>

#include "qvjxl_test_support.h"

namespace {

// Built once, on the first call, by a function-local static. It loads the plug-in and looks each
// of the five exports up by both ordinal and name. SetUp then asserts that all five pointers are
// non-null before any test body runs.
const QvjxlApi& Api() {
    static QvjxlApi api = [] {
        qvhost::Plugin& p = qvtest::LoadPlugin("QVJXL");
        EXPECT_TRUE(p.loaded()) << p.error();
        return QvjxlApi{p.Get<QvjxlDllVerFn>(QVJXL_ORDINAL_DLLVER, "QVJXL_DLLVER"),
                        p.Get<QvjxlLoadFn>(QVJXL_ORDINAL_LOAD, "QVJXL_LOAD"),
                        p.Get<QvjxlDecodeFn>(QVJXL_ORDINAL_DECODE, "QVJXL_DECODE"),
                        p.Get<QvjxlReservedFn>(QVJXL_ORDINAL_RESERVED, "QVJXL_RESERVED"),
                        p.Get<QvjxlReleaseFn>(QVJXL_ORDINAL_RELEASE, "QVJXL_RELEASE")};
    }();
    return api;
}

// TearDown releases whatever image the test thread still holds. The tests expect each thread to
// hold its own image, so a test that stops early does not leave an image behind for the next test
// on this thread.
class QvjxlPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        const QvjxlApi& api = Api();
        ASSERT_TRUE(api.dllver && api.load && api.decode && api.reserved && api.release);
    }
    void TearDown() override { Api().release(); }
};

// The checked-call helper passes arguments as 32-bit words. Pointers are handed over that way,
// which holds only where pointers are 32 bits wide.
uint32_t Arg(const void* p) { return (uint32_t)(uintptr_t)p; }

// Each export is called through a helper that records how far the stack pointer moved. An
// esp_delta of 0 means the callee removed exactly the arguments a stdcall caller pushed.
TEST_F(QvjxlPlugin, ExportsRemoveTheirArgumentsAndInertOnesReturnZero) {
    const QvjxlApi& api = Api();
    qvhost::CheckedCall c = qvhost::CallStdcallChecked((const void*)api.dllver, {});
    EXPECT_EQ(c.esp_delta, 0);
    EXPECT_EQ((int32_t)c.result, 0);
    // Seven words, including the extremes 0xFFFFFFFF and 0x80000000, must still be accepted and
    // give 0.
    c = qvhost::CallStdcallChecked((const void*)api.reserved, {1, 2, 0xFFFFFFFF, 0, 5, 0x80000000, 7});
    EXPECT_EQ(c.esp_delta, 0);
    EXPECT_EQ((int32_t)c.result, 0);

    std::vector<uint8_t> data = qvtest::ReadData("red_1x1.jxl");
    Loaded l;
    // The load export takes the data pointer, the byte count, and three output pointers for width,
    // height and the opaque flag.
    c = qvhost::CallStdcallChecked((const void*)api.load,
                                   {Arg(data.data()), (uint32_t)data.size(), Arg(&l.width), Arg(&l.height), Arg(&l.opaque)});
    EXPECT_EQ(c.esp_delta, 0);
    ASSERT_EQ((int32_t)c.result, QVJXL_OK);
    HostRows host(1, 1);
    // The decode export takes the destination, the most rows to write (here 1), and the stride in
    // bytes.
    c = qvhost::CallStdcallChecked((const void*)api.decode, {Arg(host.dest()), 1, (uint32_t)host.stride()});
    EXPECT_EQ(c.esp_delta, 0);
    EXPECT_EQ((int32_t)c.result, QVJXL_OK);
    // R 255, G 0, B 0, A 255 arrives as the bytes B, G, R, A.
    const uint8_t* px = &host.bytes()[host.Offset(0, 0)];
    EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{0, 0, 255, 255}));

    // A second release, with nothing loaded, must still return 0 and keep the stack balanced.
    for (int i = 0; i < 2; ++i) {
        c = qvhost::CallStdcallChecked((const void*)api.release, {});
        EXPECT_EQ(c.esp_delta, 0);
        EXPECT_EQ((int32_t)c.result, 0);
    }
}

TEST_F(QvjxlPlugin, DecodesImagesAsLibjxlDoes) {
    // tolerance is the largest allowed difference per written byte. It is 1 only for the lossy
    // file, and every other file must match libjxl exactly.
    struct Case {
        const char* file;
        uint8_t opaque;
        int tolerance;
    } cases[] = {
        {"opaque.jxl", 1, 0},   {"opaque_container.jxl", 1, 0}, {"alpha.jxl", 0, 0},
        {"lossy.jxl", 1, 1},    {"red_1x1.jxl", 1, 0},          {"flat_512x256.jxl", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> data = qvtest::ReadData(c.file);
        ReferenceImage ref = Reference(data);
        Loaded l = LoadBytes(Api(), data);
        ASSERT_EQ(l.result, QVJXL_OK);
        EXPECT_EQ(l.width, ref.width);
        EXPECT_EQ(l.height, ref.height);
        // Only alpha.jxl is expected to report 0 for opaque.
        EXPECT_EQ(l.opaque, c.opaque);
        HostRows host(l.width, (int32_t)l.height);
        ASSERT_EQ(Api().decode(host.dest(), (int32_t)l.height, host.stride()), QVJXL_OK);
        // ExpectRows also demands that the row padding and the guard bytes keep their fill value.
        ExpectRows(host, ref, (int32_t)l.height, c.tolerance);
        // a successful decode releases the image
        EXPECT_EQ(Api().decode(host.dest(), (int32_t)l.height, host.stride()), QVJXL_NO_IMAGE);
    }
}

TEST_F(QvjxlPlugin, WritesOnlyTheRowsTheHostGives) {
    std::vector<uint8_t> data = qvtest::ReadData("opaque.jxl");
    ReferenceImage ref = Reference(data);
    const int32_t h = (int32_t)ref.height;
    // The host buffer is sized to exactly the rows in written. Take {-1, false, 0}: HostRows still
    // allocates one row, because its constructor uses 1 for counts that are not positive.
    // ExpectRows with 0 rows then expects every byte to be 0xCD, and decode must still return
    // QVJXL_OK.
    struct Case {
        int32_t max_rows;
        bool bottom_up;
        int32_t written;
    } cases[] = {
        {h, false, h}, {h + 5, false, h}, {7, false, 7}, {0, false, 0}, {-1, false, 0},
        {INT32_MIN, false, 0}, {h, true, h}, {5, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "max_rows " << c.max_rows << (c.bottom_up ? " bottom-up" : ""));
        // Each case loads again, because the successful decode at the end of the previous case
        // released the image.
        ASSERT_EQ(LoadBytes(Api(), data).result, QVJXL_OK);
        // the buffer holds exactly the rows that may be written
        HostRows host(ref.width, c.written, c.bottom_up);
        EXPECT_EQ(Api().decode(host.dest(), c.max_rows, host.stride()), QVJXL_OK);
        ExpectRows(host, ref, c.written);
        EXPECT_EQ(Api().decode(host.dest(), c.max_rows, host.stride()), QVJXL_NO_IMAGE);
    }
}

TEST_F(QvjxlPlugin, RefusedImagesLeaveOutputsZeroAndHostRowsUntouched) {
    // For empty data, a non-null pointer with size 0 is passed. The empty case is therefore told
    // apart by its size, not by a null pointer.
    static const uint8_t no_bytes[1] = {0};
    struct Case {
        const char* file;  // null: empty data
        int32_t load;
        int32_t decode;
    } cases[] = {
        {nullptr, QVJXL_BAD_IMAGE, QVJXL_BUFFER_REFUSED},
        {"cut_header.jxl", QVJXL_BAD_IMAGE, QVJXL_BUFFER_REFUSED},
        {"not_jxl.bin", QVJXL_BAD_IMAGE, QVJXL_BUFFER_REFUSED},
        {"flat_8193x1.jxl", QVJXL_TOO_LARGE, QVJXL_BUFFER_REFUSED},
        {"flat_1x8193.jxl", QVJXL_TOO_LARGE, QVJXL_BUFFER_REFUSED},
        {"cut_pixels.jxl", QVJXL_OK, QVJXL_INCOMPLETE},
        {"anim.jxl", QVJXL_OK, QVJXL_INCOMPLETE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "empty data");
        std::vector<uint8_t> data = c.file ? qvtest::ReadData(c.file) : std::vector<uint8_t>();
        Loaded l;
        l.result = Api().load(c.file ? data.data() : no_bytes, (uint32_t)data.size(), &l.width, &l.height, &l.opaque);
        // After a failed load, decode answers QVJXL_BUFFER_REFUSED, not QVJXL_NO_IMAGE, until
        // release is called.
        EXPECT_EQ(l.result, c.load);
        if (l.result != QVJXL_OK) {
            EXPECT_EQ(l.width, 0u);
            EXPECT_EQ(l.height, 0u);
            EXPECT_EQ(l.opaque, 0);
        }
        // A failed load reports width 0, so 16 pixels give the buffer real rows; decode must still
        // write none of them.
        const uint32_t width = l.result == QVJXL_OK ? l.width : 16;
        HostRows host(width, 8);
        EXPECT_EQ(Api().decode(host.dest(), 8, host.stride()), c.decode);
        // Untouched checks every byte of the buffer, guards included, against the fill value.
        EXPECT_TRUE(host.Untouched());
        EXPECT_EQ(Api().release(), 0);
        EXPECT_EQ(Api().decode(host.dest(), 8, host.stride()), QVJXL_NO_IMAGE);
        EXPECT_TRUE(host.Untouched());
    }
}

// 8192 is the largest accepted size in each dimension; the refused-images test shows that 8193 in
// either dimension gives QVJXL_TOO_LARGE.
TEST_F(QvjxlPlugin, DecodesTheLargestImage) {
    const std::vector<uint8_t> data = qvtest::ReadData("flat_8192x8192.jxl");
    Loaded l = LoadBytes(Api(), data);
    ASSERT_EQ(l.result, QVJXL_OK);
    EXPECT_EQ(l.width, 8192u);
    EXPECT_EQ(l.height, 8192u);
    EXPECT_EQ(l.opaque, 1);
#ifdef __SANITIZE_ADDRESS__
    // Under qemu-i386, AddressSanitizer's allocator fails on a work buffer
    // of this size (its own CHECK fails and the program hangs); the builds
    // without sanitizers decode it.
    GTEST_SKIP() << "8192 x 8192 is loaded only: no decode of this size under AddressSanitizer";
#endif
    // The whole image is decoded; the host takes its first rows only.
    const int32_t rows = 3;
    ReferenceImage flat;
    flat.width = 8192;
    flat.height = rows;
    // The expected rows are built by hand: 8192 x 3 = 24576 pixels, each with RGBA 0x33, 0x66,
    // 0x99, 0xFF. ExpectRows compares them as the bytes 0x99, 0x66, 0x33, 0xFF.
    for (size_t i = 0; i < (size_t)flat.width * rows; ++i) flat.rgba.insert(flat.rgba.end(), {0x33, 0x66, 0x99, 0xFF});
    HostRows host(l.width, rows);
    ASSERT_EQ(Api().decode(host.dest(), rows, host.stride()), QVJXL_OK);
    ExpectRows(host, flat, rows);
}

// A new thread that never loaded anything finds no image, even though other tests on the main
// thread have loaded some. The join happens before results is read, so the vector is never used by
// two threads at once.
TEST_F(QvjxlPlugin, ThreadWithoutImageHasNothingToDecode) {
    std::vector<int32_t> results;
    HostRows host(4, 4);
    std::thread([&] {
        results.push_back(Api().decode(host.dest(), 4, host.stride()));
        results.push_back(Api().release());
        results.push_back(Api().release());
        results.push_back(Api().decode(host.dest(), 4, host.stride()));
    }).join();
    EXPECT_EQ(results, (std::vector<int32_t>{QVJXL_NO_IMAGE, 0, 0, QVJXL_NO_IMAGE}));
    EXPECT_TRUE(host.Untouched());
}

// Lets a group of threads pass each step together.
class Barrier {
public:
    explicit Barrier(int count) : count_(count) {}
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waiters compare against a snapshot of the generation, not against waiting_, which the
        // last arrival resets. This lets the same barrier serve a second Wait and makes spurious
        // wake-ups harmless. With count 6, five threads wait on generation 0; the sixth sets
        // waiting_ to 0 and generation_ to 1, then wakes them all.
        const int generation = generation_;
        if (++waiting_ == count_) {
            waiting_ = 0;
            ++generation_;
            cv_.notify_all();
        } else {
            cv_.wait(lock, [&] { return generation != generation_; });
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
    int waiting_ = 0;
    int generation_ = 0;
};

// The first barrier holds all six images open at once. Thread 0 then releases its image and finds
// nothing to decode. The second barrier makes sure that release happened before the other five
// decode, so their success shows the release touched only thread 0's image.
TEST_F(QvjxlPlugin, ThreadsLoadAndDecodeTheirOwnImagesAtOnce) {
    const char* files[] = {"red_1x1.jxl", "opaque.jxl", "alpha.jxl", "lossy.jxl", "flat_512x256.jxl",
                           "opaque_container.jxl"};
    const int n = sizeof files / sizeof files[0];
    struct PerThread {
        std::vector<uint8_t> data;
        ReferenceImage ref;
        Loaded loaded;
        std::vector<int32_t> results;
        std::unique_ptr<HostRows> host;
    };
    // Everything is prepared before the threads start. Each thread writes only its own element,
    // and the main thread reads them only after every join.
    std::vector<PerThread> t(n);
    for (int i = 0; i < n; ++i) {
        t[i].data = qvtest::ReadData(files[i]);
        t[i].ref = Reference(t[i].data);
        t[i].host.reset(new HostRows(t[i].ref.width, (int32_t)t[i].ref.height));
    }
    Barrier barrier(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            PerThread& me = t[i];
            me.loaded = LoadBytes(Api(), me.data);
            barrier.Wait();  // every image is open
            if (i == 0) {
                // releasing one thread's image leaves the others open
                me.results.push_back(Api().release());
                me.results.push_back(Api().decode(me.host->dest(), (int32_t)me.ref.height, me.host->stride()));
            }
            barrier.Wait();
            if (i != 0) me.results.push_back(Api().decode(me.host->dest(), (int32_t)me.ref.height, me.host->stride()));
            // The result of this release is not checked; after a successful decode, or after
            // thread 0's earlier release, nothing is expected to remain.
            Api().release();
        });
    for (std::thread& th : threads) th.join();

    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(t[i].loaded.result, QVJXL_OK);
        EXPECT_EQ(t[i].loaded.width, t[i].ref.width);
        EXPECT_EQ(t[i].loaded.height, t[i].ref.height);
        if (i == 0) {
            EXPECT_EQ(t[i].results, (std::vector<int32_t>{0, QVJXL_NO_IMAGE}));
            EXPECT_TRUE(t[i].host->Untouched());
        } else {
            EXPECT_EQ(t[i].results, (std::vector<int32_t>{QVJXL_OK}));
            // Tolerance 1 is applied to every file here, because lossy.jxl is among them.
            ExpectRows(*t[i].host, t[i].ref, (int32_t)t[i].ref.height, 1);
        }
    }
}

// The BMP that `qvhost jxl alpha.jxl qvhost_jxl.bmp` wrote: 32-bit top-down
// rows holding the image with its alpha.
TEST(QvjxlQvhost, WritesTheDecodedImageAsBmp) {
    ReferenceImage ref = Reference(qvtest::ReadData("alpha.jxl"));
    std::vector<uint8_t> bmp;
    ASSERT_TRUE(qvhost::ReadFileBytes(qvhost::ProgramDir() + "qvhost_jxl.bmp", &bmp));
    // 54 bytes are the 14-byte file header plus the 40-byte info header. 32-bit rows need no
    // padding, so the pixels follow with no gaps.
    ASSERT_EQ(bmp.size(), 54 + ref.rgba.size());
    int32_t width, height;
    memcpy(&width, &bmp[18], 4);
    memcpy(&height, &bmp[22], 4);
    EXPECT_EQ(width, (int32_t)ref.width);
    // A negative height in a BMP marks its rows as top-down.
    EXPECT_EQ(height, -(int32_t)ref.height);
    size_t bad = 0;
    for (size_t i = 0; i < ref.rgba.size(); i += 4) {
        const uint8_t* px = &bmp[54 + i];
        const uint8_t* src = &ref.rgba[i];
        bad += px[0] != src[2] || px[1] != src[1] || px[2] != src[0] || px[3] != src[3];
    }
    EXPECT_EQ(bad, 0u);
}

#ifdef _WIN32
// The export table as the loader sees it: ordinals 1 to 5 without names,
// then libjxl's decoder functions by name in byte order of their names, each
// name and its ordinal leading to the same function.
TEST(QvjxlDll, ExportTableAsExpected) {
    qvhost::Plugin& p = qvtest::LoadPlugin("QVJXL");
    ASSERT_TRUE(p.loaded()) << p.error();
    HMODULE module = (HMODULE)p.handle();

    std::vector<uint8_t> text;
    // The file holds whitespace-separated pairs of ordinal and name; "-" marks an export that has
    // no name.
    ASSERT_TRUE(qvhost::ReadFileBytes(QVJXL_EXPECTED_EXPORTS, &text));
    std::istringstream lines(std::string(text.begin(), text.end()));
    std::vector<std::pair<uint32_t, std::string>> expected;
    uint32_t ordinal;
    std::string name;
    while (lines >> ordinal >> name) expected.emplace_back(ordinal, name == "-" ? "" : name);
    ASSERT_EQ(expected.size(), 56u);

    qvhost::ExportTable table = qvhost::ReadExportTable(module);
    EXPECT_EQ(table.ordinal_base, 1u);
    ASSERT_EQ(table.entries.size(), expected.size());
    std::vector<std::string> names;
    for (size_t i = 0; i < expected.size(); ++i) {
        const qvhost::ExportEntry& e = table.entries[i];
        SCOPED_TRACE(e.ordinal);
        EXPECT_EQ(e.ordinal, expected[i].first);
        EXPECT_EQ(e.name, expected[i].second);
        // MAKEINTRESOURCEA asks GetProcAddress by ordinal. Both that lookup and the lookup by name
        // must give the address in the table.
        EXPECT_EQ((const void*)GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal)), e.address);
        if (!e.name.empty()) {
            EXPECT_EQ((const void*)GetProcAddress(module, e.name.c_str()), e.address);
            names.push_back(e.name);
        }
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    // A re-exported function is libjxl's own, with its own calling convention.
    auto version = (uint32_t(*)(void))GetProcAddress(module, "JxlDecoderVersion");
    ASSERT_NE(version, nullptr);
    // The result must equal the version of the libjxl linked into this test.
    EXPECT_EQ(version(), JxlDecoderVersion());

    qvtest::ExpectOnlySystemImports(p.handle());
}
#endif

}  // namespace
