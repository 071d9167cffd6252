// QVJPG's internals: the three colour packers against each other, and what
// the memory source hands the library.
#include <string.h>

#include <random>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

#include "plugin_test.h"
#include "qvjpg.h"
#include "qvjpg_internal.h"

namespace {

// Any samples, any width that is a multiple of 4: the three paths write the
// same pixels. The samples lie in an exact-size heap block that ends one
// sample after the row, as far as the vector path may read.
TEST(Packers, TheThreeColourPathsAgree) {
    std::mt19937 random(7);
    for (JDIMENSION width : {4u, 8u, 12u, 20u, 64u, 100u}) {
        std::vector<JSAMPLE> samples(3 * width + 1);
        for (JSAMPLE& s : samples) s = (JSAMPLE)random();
        std::vector<Pixel32> expected(width);
        for (JDIMENSION x = 0; x < width; x++)
            expected[x] = MakePixel32(samples[3 * x], samples[3 * x + 1], samples[3 * x + 2], 255);

        for (Jpeg_RowPacker pack : {Jpeg_PackRgbSingle, Jpeg_PackRgbUnrolled, Jpeg_PackRgbVector}) {
            std::vector<Pixel32> row(width + 1, 0xDEADBEEF);
            pack(samples.data(), row.data(), width);
            EXPECT_EQ(std::vector<Pixel32>(row.begin(), row.end() - 1), expected) << "width " << width;
            EXPECT_EQ(row.back(), 0xDEADBEEFu) << "width " << width;
        }
    }
}

// The state as the plug-in is loaded, before any QVJPG_INIT: no error manager
// is installed yet, so nothing may reach the library.
TEST(CallingOrder, CallsBeforeTheFirstInitFailQuietly) {
    memset((void*)&g_decoder_state, 0, sizeof g_decoder_state);
    const uint8_t data[2] = {0xFF, 0xD8};
    int32_t width = -7, height = -7;
    Pixel32 pixel = 5;
    EXPECT_EQ(QVJPG_LOAD(data, 2, &width, &height), -1);
    EXPECT_EQ(QVJPG_DECODE(&pixel, 4, 0), -1);
    EXPECT_EQ(QVJPG_DECODEALPHA(&pixel, 4, 0), -1);
    EXPECT_EQ(width, -7);
    EXPECT_EQ(pixel, 5u);
    EXPECT_EQ(QVJPG_RELEASE(), 0);
    EXPECT_EQ(QVJPG_INIT(), 0);
    EXPECT_EQ(QVJPG_RELEASE(), 0);
}

#ifdef __SANITIZE_ADDRESS__
// INIT again without RELEASE, and RELEASE, give back the decompressor's
// memory and the source record: freed blocks are poisoned under ASan.
TEST(CallingOrder, InitAgainAndReleaseFreeWhatTheDecompressorHeld) {
    ASSERT_EQ(QVJPG_INIT(), 0);
    for (int step = 0; step < 2; step++) {
        void* memory = g_decoder_state.decompressor.mem;
        void* source = g_decoder_state.decompressor.src;
        ASSERT_FALSE(__asan_address_is_poisoned(memory));
        ASSERT_FALSE(__asan_address_is_poisoned(source));
        EXPECT_EQ(step == 0 ? QVJPG_INIT() : QVJPG_RELEASE(), 0);
        EXPECT_TRUE(__asan_address_is_poisoned(memory)) << step;
        EXPECT_TRUE(__asan_address_is_poisoned(source)) << step;
    }
}
#endif

int g_fill_calls;
boolean CountingFill(j_decompress_ptr decompressor) {
    g_fill_calls++;
    return JpegSrc_FillInputBuffer(decompressor);
}

// Complete data goes to the library in one piece, and the bytes after its
// end-of-image marker are never taken.
TEST(MemorySource, CompleteDataIsHandedOutOnceAndReadOnlyToItsEnd) {
    std::vector<uint8_t> data = qvtest::ReadData("colour_w8.jpg");
    const size_t jpeg_size = data.size();
    data.insert(data.end(), 64, 0xFF);  // trailing bytes that no decode needs
    ASSERT_EQ(QVJPG_INIT(), 0);
    g_decoder_state.decompressor.src->fill_input_buffer = CountingFill;
    for (int image = 0; image < 2; image++) {
        g_fill_calls = 0;
        int32_t width = 0, height = 0;
        ASSERT_EQ(QVJPG_LOAD(data.data(), (int32_t)data.size(), &width, &height), 0);
        std::vector<Pixel32> pixels((size_t)width * height);
        ASSERT_EQ(QVJPG_DECODE(pixels.data(), width * 4, 0), 0);
        EXPECT_EQ(g_fill_calls, 1);
        EXPECT_EQ(g_decoder_state.decompressor.src->next_input_byte, data.data() + jpeg_size);
    }
    EXPECT_EQ(QVJPG_RELEASE(), 0);
}

// Hand-outs and skips at the edges of the data: the end marker follows the
// data, again and again, and no skip passes the end.
TEST(MemorySource, EndMarkerFollowsTheData) {
    static const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    const struct {
        int32_t size;
        long skip;               // after the first hand-out; 0 for none
        size_t left_after_skip;  // bytes still in the buffer
    } cases[] = {{5, 0, 5}, {5, 2, 3}, {5, 5, 0}, {5, 1000, 0}, {0, 0, 2}, {-3, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " skip " << c.skip);
        jpeg_source_mgr source = {};
        jpeg_decompress_struct decompressor = {};
        decompressor.src = &source;
        g_decoder_state.data = c.size == 0 ? nullptr : bytes;
        g_decoder_state.data_size = c.size;

        JpegSrc_InitSource(&decompressor);
        EXPECT_EQ(source.bytes_in_buffer, 0u);
        EXPECT_TRUE(JpegSrc_FillInputBuffer(&decompressor));
        if (c.size > 0) {
            EXPECT_EQ(source.next_input_byte, bytes);
            EXPECT_EQ(source.bytes_in_buffer, (size_t)c.size);
        }
        if (c.skip) JpegSrc_SkipInputData(&decompressor, c.skip);
        EXPECT_EQ(source.bytes_in_buffer, c.left_after_skip);
        if (c.size > 0) {
            EXPECT_EQ(source.next_input_byte + source.bytes_in_buffer, bytes + c.size);
        }

        // the library used up the buffer: from now on only the marker
        for (int again = 0; again < 3; again++) {
            source.next_input_byte += source.bytes_in_buffer;
            source.bytes_in_buffer = 0;
            EXPECT_TRUE(JpegSrc_FillInputBuffer(&decompressor));
            ASSERT_EQ(source.bytes_in_buffer, 2u);
            EXPECT_EQ(source.next_input_byte[0], 0xFF);
            EXPECT_EQ(source.next_input_byte[1], 0xD9);
        }
    }
}

}  // namespace
