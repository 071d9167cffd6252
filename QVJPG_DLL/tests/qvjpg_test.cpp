// QVJPG through its exports, loaded as the host loads it. Pixels are checked
// against libjpeg's own decode of the same data.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <jpeglib.h>

#include <random>
#include <string>
#include <vector>

#include "plugin_test.h"
#include "qvjpg.h"

namespace {

typedef std::vector<uint8_t> Bytes;
typedef std::vector<Pixel32> Pixels;

// libjpeg used directly: colour as RGB, everything else with the library's
// defaults, through its own memory source.
struct ReferenceImage {
    uint32_t width = 0, height = 0;
    int components = 0;
    Bytes samples;  // height rows of width * components
};

struct ReferenceErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void ReferenceErrorExit(j_common_ptr object) { longjmp(((ReferenceErrors*)object->err)->jump, 1); }
void ReferenceQuiet(j_common_ptr, int) {}

// C-like on purpose: the library may jump back into it.
bool DecodeReferenceInto(const Bytes* data, ReferenceImage* out) {
    jpeg_decompress_struct d;
    ReferenceErrors errors;
    d.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = ReferenceErrorExit;
    errors.manager.emit_message = ReferenceQuiet;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data->data(), (unsigned long)data->size());
    jpeg_read_header(&d, TRUE);
    if (d.num_components == 3) d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    out->width = d.output_width;
    out->height = d.output_height;
    out->components = d.output_components;
    out->samples.resize((size_t)d.output_width * d.output_components * d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out->samples.data() + (size_t)d.output_scanline * d.output_width * d.output_components;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

ReferenceImage DecodeReference(const Bytes& data) {
    ReferenceImage image;
    EXPECT_TRUE(DecodeReferenceInto(&data, &image));
    return image;
}

// The pixels the plug-in must write: RGB in colour, otherwise sample x of
// each row in grey; always opaque.
Pixels ExpectedPixels(const ReferenceImage& image) {
    Pixels pixels;
    for (uint32_t y = 0; y < image.height; y++) {
        const uint8_t* s = image.samples.data() + (size_t)y * image.width * image.components;
        for (uint32_t x = 0; x < image.width; x++) {
            if (image.components == 3)
                pixels.push_back(MakePixel32(s[3 * x], s[3 * x + 1], s[3 * x + 2], 255));
            else
                pixels.push_back(MakePixel32(s[x], s[x], s[x], 255));
        }
    }
    return pixels;
}

// A copy of some bytes that ends right before an inaccessible page: any read
// past the end faults, also inside the (uninstrumented) JPEG library.
class GuardedBytes {
public:
    explicit GuardedBytes(const Bytes& bytes) : size_(bytes.size()) {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
#else
        page_ = (size_t)sysconf(_SC_PAGESIZE);
#endif
        span_ = (size_ + page_ - 1) / page_ * page_ + page_;
#ifdef _WIN32
        base_ = (uint8_t*)VirtualAlloc(nullptr, span_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old;
        bool guarded = base_ && VirtualProtect(base_ + span_ - page_, page_, PAGE_NOACCESS, &old);
#else
        void* p = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : (uint8_t*)p;
        bool guarded = base_ && mprotect(base_ + span_ - page_, page_, PROT_NONE) == 0;
#endif
        EXPECT_TRUE(guarded);
        if (base_ && size_) memcpy(data(), bytes.data(), size_);
    }
    ~GuardedBytes() {
#ifdef _WIN32
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
#else
        if (base_) munmap(base_, span_);
#endif
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    uint8_t* data() const { return base_ + span_ - page_ - size_; }
    size_t size() const { return size_; }

private:
    size_t size_, page_ = 0, span_ = 0;
    uint8_t* base_ = nullptr;
};

const Pixel32 kFill = 0x12345678;

uint32_t Arg(const void* p) { return (uint32_t)(uintptr_t)p; }

class Qvjpg : public ::testing::Test {
protected:
    void SetUp() override {
        qvhost::Plugin& plugin = qvtest::LoadPlugin("QVJPG");
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
        dllver = plugin.Get<QvjpgDllVerFn>(1, "QVJPG_DLLVER");
        init = plugin.Get<QvjpgInitFn>(2, "QVJPG_INIT");
        load_fn = plugin.Get<QvjpgLoadFn>(3, "QVJPG_LOAD");
        decode = plugin.Get<QvjpgDecodeFn>(4, "QVJPG_DECODE");
        decode_alpha = plugin.Get<QvjpgDecodeFn>(5, "QVJPG_DECODEALPHA");
        release = plugin.Get<QvjpgReleaseFn>(6, "QVJPG_RELEASE");
        ASSERT_TRUE(dllver && init && load_fn && decode && decode_alpha && release);
        ASSERT_EQ(init(), 0);
    }
    void TearDown() override {
        if (release) {
            EXPECT_EQ(release(), 0);
        }
    }

    // Loads `data`, which must stay alive until the decoding call returns.
    template <class Data> int32_t Load(const Data& data) {
        width = height = -7;
        return load_fn(data.data(), (int32_t)data.size(), &width, &height);
    }
    // Loads a fixture and keeps its bytes for the decoding call.
    int32_t LoadFile(const char* name) {
        held = qvtest::ReadData(name);
        return Load(held);
    }
    // Loads and decodes a fixture into a top-down buffer of the reported size.
    Pixels LoadAndDecode(const char* name, int32_t flag = 0) {
        EXPECT_EQ(LoadFile(name), 0) << name;
        Pixels pixels((size_t)width * height, kFill);
        EXPECT_EQ(decode(pixels.data(), width * 4, flag), 0) << name;
        return pixels;
    }

    QvjpgDllVerFn dllver = nullptr;
    QvjpgInitFn init = nullptr;
    QvjpgLoadFn load_fn = nullptr;
    QvjpgDecodeFn decode = nullptr;
    QvjpgDecodeFn decode_alpha = nullptr;
    QvjpgReleaseFn release = nullptr;
    int32_t width = 0, height = 0;
    Bytes held;
};

TEST_F(Qvjpg, VersionQuery) {
    const struct {
        int32_t query, result;
    } cases[] = {{0, PLUGIN_VERSION}, {1, 0}, {-1, 0}, {0x100, 0}};
    for (const auto& c : cases) EXPECT_EQ(dllver(c.query), c.result) << c.query;
}

TEST_F(Qvjpg, ExportsUseTheStandardCallingConvention) {
    Bytes data = qvtest::ReadData("colour_w8.jpg");
    int32_t w = 0, h = 0;
    Pixels pixels(8 * 11);
    const struct {
        const void* fn;
        std::vector<uint32_t> args;
        int32_t result;
    } calls[] = {
        {(const void*)dllver, {0}, PLUGIN_VERSION},
        {(const void*)release, {}, 0},
        {(const void*)init, {}, 0},
        {(const void*)load_fn, {Arg(data.data()), (uint32_t)data.size(), Arg(&w), Arg(&h)}, 0},
        {(const void*)decode_alpha, {Arg(pixels.data()), 32, 0}, -1},
        {(const void*)decode, {Arg(pixels.data()), 32, 1}, 0},
    };
    for (const auto& c : calls) {
        qvhost::CheckedCall r = qvhost::CallStdcallChecked(c.fn, c.args);
        EXPECT_EQ(r.esp_delta, 0) << c.args.size() << " arguments";
        EXPECT_EQ((int32_t)r.result, c.result) << c.args.size() << " arguments";
    }
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 11);
}

#ifdef _WIN32
TEST_F(Qvjpg, ExportTableHasOrdinalsOneToSixWithoutNames) {
    void* module = qvtest::LoadPlugin("QVJPG").handle();
    qvhost::ExportTable table = qvhost::ReadExportTable(module);
    ASSERT_EQ(table.entries.size(), 6u);
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(table.entries[i].ordinal, i + 1);
        EXPECT_EQ(table.entries[i].name, "");
    }
    qvtest::ExpectOnlySystemImports(module);
}
#endif

// Every packing path, every kind of output: the pixels are libjpeg's own,
// exactly. Widths 5 (single), 8 with flag 0 or 0x100 (unrolled), 8 with any
// other low byte (vector).
TEST_F(Qvjpg, DecodeGivesLibjpegsPixelsOnEveryPath) {
    const struct {
        const char* file;
        int32_t flag;
    } cases[] = {
        {"colour_w5.jpg", 0},   {"colour_w5.jpg", 1},     {"colour_w8.jpg", 0},
        {"colour_w8.jpg", 1},   {"colour_w8.jpg", 0x100}, {"colour_w8.jpg", 0xFF},
        {"colour_w8.jpg", -1},  {"progressive.jpg", 0},   {"progressive.jpg", 1},
        {"grey_w8.jpg", 0},     {"grey_w8.jpg", 1},       {"grey_w7.jpg", -1},
        {"cmyk.jpg", 0},        {"cmyk.jpg", 1},          {"flat_640x480.jpg", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " flag " + std::to_string(c.flag));
        ReferenceImage reference = DecodeReference(qvtest::ReadData(c.file));
        Pixels pixels = LoadAndDecode(c.file, c.flag);
        EXPECT_EQ((uint32_t)width, reference.width);
        EXPECT_EQ((uint32_t)height, reference.height);
        EXPECT_EQ(pixels, ExpectedPixels(reference));
    }
}

// CMYK data keeps its interleaved C, M, Y, K samples: the first pixels of a
// row show the samples of the image's first pixel side by side.
TEST_F(Qvjpg, CmykRowsShowTheInterleavedSamples) {
    ReferenceImage reference = DecodeReference(qvtest::ReadData("cmyk.jpg"));
    ASSERT_EQ(reference.components, 4);
    Pixels pixels = LoadAndDecode("cmyk.jpg");
    for (int k = 0; k < 4; k++) {
        uint8_t s = reference.samples[k];
        EXPECT_EQ(pixels[k], MakePixel32(s, s, s, 255)) << k;
    }
}

// Padded rows both ways: a bottom-up buffer given by its last row and a
// negative stride gets the top row there; padding stays untouched.
TEST_F(Qvjpg, StrideAndBottomUpBuffers) {
    const Pixels expected_colour = ExpectedPixels(DecodeReference(qvtest::ReadData("colour_w8.jpg")));
    const Pixels expected_grey = ExpectedPixels(DecodeReference(qvtest::ReadData("grey_w8.jpg")));
    const int w = 8, h = 11, pitch = w + 3;  // pixels per buffer row
    for (bool alpha : {false, true}) {
        for (bool bottom_up : {false, true}) {
            SCOPED_TRACE(std::string(alpha ? "alpha" : "colour") + (bottom_up ? " bottom-up" : " top-down"));
            Pixels buffer((size_t)pitch * h, kFill);
            Pixel32* first = bottom_up ? &buffer[(size_t)pitch * (h - 1)] : buffer.data();
            int32_t stride = (bottom_up ? -pitch : pitch) * 4;
            if (alpha) {
                ASSERT_EQ(LoadFile("grey_w8.jpg"), 0);
                ASSERT_EQ(decode_alpha(first, stride, 0), 0);
            } else {
                ASSERT_EQ(LoadFile("colour_w8.jpg"), 0);
                ASSERT_EQ(decode(first, stride, 1), 0);
            }
            for (int y = 0; y < h; y++) {
                const Pixel32* row = &buffer[(size_t)pitch * (bottom_up ? h - 1 - y : y)];
                for (int x = 0; x < pitch; x++) {
                    Pixel32 want = kFill;
                    if (x < w && alpha)
                        want = (kFill & 0x00FFFFFF) | (expected_grey[y * w + x] & 0xFF) << 24;
                    else if (x < w)
                        want = expected_colour[y * w + x];
                    ASSERT_EQ(row[x], want) << "x " << x << " y " << y;
                }
            }
        }
    }
}

// A grey mask over a colour picture changes only the alpha bytes, whatever
// the third argument.
TEST_F(Qvjpg, AlphaDecodeWritesOnlyTheAlphaBytes) {
    const Pixels colour = LoadAndDecode("colour_w8.jpg");
    const Pixels grey = ExpectedPixels(DecodeReference(qvtest::ReadData("grey_w8.jpg")));
    for (int32_t third : {0, 1, -1, 0x7FFFFFFF}) {
        Pixels pixels = colour;
        ASSERT_EQ(LoadFile("grey_w8.jpg"), 0);
        ASSERT_EQ(decode_alpha(pixels.data(), 8 * 4, third), 0) << third;
        for (size_t i = 0; i < pixels.size(); i++)
            ASSERT_EQ(pixels[i], (colour[i] & 0x00FFFFFF) | (grey[i] & 0xFF) << 24) << i;
    }
}

// An image that is not greyscale stays loaded and untouched: the colour
// decode may follow for it.
TEST_F(Qvjpg, AlphaDecodeOfANonGreyImageLeavesItLoaded) {
    for (const char* file : {"colour_w8.jpg", "cmyk.jpg"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(LoadFile(file), 0);
        Pixels pixels((size_t)width * height, kFill);
        EXPECT_EQ(decode_alpha(pixels.data(), width * 4, 0), -1);
        EXPECT_EQ(pixels, Pixels(pixels.size(), kFill));
        EXPECT_EQ(decode(pixels.data(), width * 4, 0), 0);
        EXPECT_EQ(pixels, ExpectedPixels(DecodeReference(held)));
    }
}

TEST_F(Qvjpg, LoadReportsTheSizeAndRejectsWhatIsNoImage) {
    LoadAndDecode("flat_640x480.jpg");
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);

    const std::string text = "plain text, not a picture";
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"png", png},
        {"text", Bytes(text.begin(), text.end())},
        {"start of image alone", {0xFF, 0xD8}},
        {"cut in the header", qvtest::ReadData("cut_header.jpg")},
        {"application segment past the end", qvtest::ReadData("app_overrun.jpg")},
        {"one past the width limit", qvtest::ReadData("width_65501.jpg")},
    };
    const Pixels w5 = ExpectedPixels(DecodeReference(qvtest::ReadData("colour_w5.jpg")));
    for (const auto& c : cases) {
        GuardedBytes data(c.data);
        EXPECT_EQ(Load(data), -1) << c.what;
        EXPECT_EQ(width, -7) << c.what;
        EXPECT_EQ(height, -7) << c.what;
        // the decompressor is back in its start state
        EXPECT_EQ(LoadAndDecode("colour_w5.jpg"), w5) << c.what;
    }
    EXPECT_EQ(load_fn(nullptr, 0, &width, &height), -1);
    EXPECT_EQ(LoadFile("width_65500.jpg"), 0);
    EXPECT_EQ(width, 65500);
}

// The data is cut inside its scan: the image is decoded to its full size,
// the rows above the cut as in the whole image.
TEST_F(Qvjpg, DataCutInsideTheScanDecodesToFullSize) {
    Bytes cut_bytes = qvtest::ReadData("cut_scan.jpg");
    ReferenceImage reference = DecodeReference(cut_bytes);
    GuardedBytes cut(cut_bytes);
    ASSERT_EQ(Load(cut), 0);
    ASSERT_EQ(width, 16);
    ASSERT_EQ(height, 48);
    Pixels pixels((size_t)16 * 48, kFill);
    testing::internal::CaptureStderr();
    EXPECT_EQ(decode(pixels.data(), 16 * 4, 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");  // the library's warning
    EXPECT_EQ(pixels, ExpectedPixels(reference));
    // the first row of blocks is the picture, not filler
    EXPECT_NE(pixels[0], pixels[16 * 47]);
}

// The same data twice, and image B (image A without its tables) after A:
// each image starts at the first byte, and B uses the tables A left.
TEST_F(Qvjpg, ImagesFollowEachOtherWithoutInit) {
    // B alone has no tables to decode with
    EXPECT_EQ(LoadFile("tables_b.jpg"), -1);

    const Pixels first = LoadAndDecode("progressive.jpg", 1);
    EXPECT_EQ(LoadAndDecode("progressive.jpg", 0), first);
    EXPECT_EQ(first, ExpectedPixels(DecodeReference(held)));

    const Pixels a = LoadAndDecode("tables_a.jpg");
    EXPECT_EQ(a, ExpectedPixels(DecodeReference(held)));
    EXPECT_EQ(LoadAndDecode("tables_b.jpg"), a);
}

// The calling order's states: start, loaded, stopped midway, absent.
TEST_F(Qvjpg, CallsOutOfOrderFailAndRecover) {
    Pixels pixels(8 * 11, kFill);
    const Pixels untouched = pixels;
    // start state, right after INIT: nothing is written
    EXPECT_EQ(decode(pixels.data(), 32, 0), -1);
    EXPECT_EQ(decode_alpha(pixels.data(), 32, 0), -1);
    EXPECT_EQ(pixels, untouched);

    // decode twice: the second finds no image
    LoadAndDecode("colour_w8.jpg");
    EXPECT_EQ(decode(pixels.data(), 32, 0), -1);
    EXPECT_EQ(decode_alpha(pixels.data(), 32, 0), -1);
    EXPECT_EQ(pixels, untouched);

    // load twice: the second fails and aborts the first, a third succeeds
    Bytes colour = qvtest::ReadData("colour_w8.jpg");
    EXPECT_EQ(Load(colour), 0);
    EXPECT_EQ(Load(colour), -1);
    EXPECT_EQ(Load(colour), 0);
    EXPECT_EQ(decode(pixels.data(), 32, 0), 0);

    // an error after the last row: every row is written, the image is stopped
    // midway, and only the next load after the failing one succeeds
    const Pixels expected = ExpectedPixels(DecodeReference(colour));
    ASSERT_EQ(LoadFile("bad_trailer.jpg"), 0);
    pixels = untouched;
    EXPECT_EQ(decode(pixels.data(), 32, 0), -1);
    EXPECT_EQ(pixels, expected);
    pixels = untouched;
    EXPECT_EQ(decode(pixels.data(), 32, 0), -1);
    EXPECT_EQ(decode_alpha(pixels.data(), 32, 0), -1);
    EXPECT_EQ(pixels, untouched);
    EXPECT_EQ(Load(colour), -1);
    EXPECT_EQ(LoadAndDecode("colour_w8.jpg"), expected);

    // released: the decompressor is absent until INIT
    EXPECT_EQ(release(), 0);
    EXPECT_EQ(release(), 0);
    EXPECT_EQ(Load(colour), -1);
    EXPECT_EQ(decode(pixels.data(), 32, 0), -1);
    EXPECT_EQ(decode_alpha(pixels.data(), 32, 0), -1);
    EXPECT_EQ(pixels, untouched);
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(LoadAndDecode("colour_w8.jpg"), expected);

    // INIT again without RELEASE starts afresh, even with an image loaded
    ASSERT_EQ(Load(colour), 0);
    ASSERT_EQ(init(), 0);
    EXPECT_EQ(LoadAndDecode("colour_w8.jpg"), expected);
}

// Damaged data of every kind: every prefix of a picture and random byte
// changes. Each result is 0 or -1, and no read leaves the data.
TEST_F(Qvjpg, DamagedDataNeverCrashes) {
    const Bytes original = qvtest::ReadData("colour_w8.jpg");
    std::vector<Bytes> inputs;
    // every prefix of the picture
    for (size_t n = 0; n <= original.size(); n++) inputs.emplace_back(original.begin(), original.begin() + n);
    std::mt19937 random(1234);
    for (int i = 0; i < 300; i++) {
        Bytes damaged = original;
        for (int k = 1 + (int)(random() % 4); k > 0; k--) damaged[random() % damaged.size()] = (uint8_t)random();
        inputs.push_back(damaged);
    }
    testing::internal::CaptureStderr();  // the library's warnings
    Pixels pixels;
    for (const Bytes& input : inputs) {
        GuardedBytes data(input);
        int32_t result = Load(data);
        ASSERT_TRUE(result == 0 || result == -1);
        if (result == 0 && (int64_t)width * height > (1 << 20)) {
            // too big to be worth decoding here: start afresh
            ASSERT_EQ(release(), 0);
            ASSERT_EQ(init(), 0);
        } else if (result == 0) {
            pixels.assign((size_t)width * height, kFill);
            int32_t decoded = decode(pixels.data(), width * 4, (int32_t)(data.size() % 2));
            ASSERT_TRUE(decoded == 0 || decoded == -1);
        }
    }
    testing::internal::GetCapturedStderr();
}

// The BMP that `qvhost jpg colour_w8.jpg qvhost_jpg.bmp grey_w8.jpg` wrote:
// top-down rows of the colour picture with the mask in the alpha bytes.
TEST(QvhostJpg, WritesTheColourPictureWithTheMaskAsAlpha) {
    Bytes bmp;
    ASSERT_TRUE(qvhost::ReadFileBytes(qvhost::ProgramDir() + "qvhost_jpg.bmp", &bmp));
    const Pixels colour = ExpectedPixels(DecodeReference(qvtest::ReadData("colour_w8.jpg")));
    const Pixels grey = ExpectedPixels(DecodeReference(qvtest::ReadData("grey_w8.jpg")));
    ASSERT_EQ(bmp.size(), 54 + colour.size() * 4);
    Pixels pixels(colour.size());
    memcpy(pixels.data(), bmp.data() + 54, bmp.size() - 54);
    for (size_t i = 0; i < pixels.size(); i++)
        ASSERT_EQ(pixels[i], (colour[i] & 0x00FFFFFF) | (grey[i] & 0xFF) << 24) << i;
}

}  // namespace
