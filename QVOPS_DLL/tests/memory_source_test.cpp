// The memory source that the Opus decoder reads the host's file image
// through: clipping at the end, seeks beyond it, refused seeks.
#include <gtest/gtest.h>

#include <vector>

#include "qvops_internal.h"

namespace {

// Each image byte holds its index mod 256, so copied bytes show the offset they came from.
struct Source {
    std::vector<uint8_t> image;
    SoundStreamRecord rec{};
    explicit Source(size_t size) : image(size) {
        for (size_t i = 0; i < size; ++i) image[i] = (uint8_t)i;
        rec.source_data = image.data();
        rec.source_size = (int32_t)size;
    }
};

// Zero or negative counts read nothing; a 4096-byte read of a 1000-byte image copies 1000 bytes
// and leaves the rest of the buffer untouched.
TEST(MemorySource, ReadsClipAtTheEndOfTheImage) {
    Source s(1000);
    std::vector<unsigned char> buf(4096, 0xEE);
    EXPECT_EQ(Mem_Read(&s.rec, buf.data(), 0), 0);
    EXPECT_EQ(Mem_Read(&s.rec, buf.data(), -5), 0);
    EXPECT_EQ(s.rec.source_position, 0);
    EXPECT_EQ(Mem_Read(&s.rec, buf.data(), 4096), 1000);
    EXPECT_EQ(s.rec.source_position, 1000);
    EXPECT_EQ(buf[999], (unsigned char)(999 & 0xFF));
    EXPECT_EQ(buf[1000], 0xEE);  // nothing beyond the image is copied
    EXPECT_EQ(Mem_Read(&s.rec, buf.data(), 4096), 0);
}

TEST(MemorySource, Seeks) {
    struct Case {
        int32_t start;
        int64_t offset;
        int whence;
        int result;
        int32_t position;  // afterwards
    };
    // Each case starts at position 10 on a 1000-byte image; a refused seek returns -1 and keeps
    // position 10, while targets past the end up to INT32_MAX are accepted.
    const Case cases[] = {
        {10, 0, SEEK_END, 0, 1000},
        {10, 5000, SEEK_SET, 0, 5000},  // beyond the end is accepted
        {10, -1, SEEK_SET, -1, 10},
        {10, -11, SEEK_CUR, -1, 10},
        {10, -10, SEEK_CUR, 0, 0},
        {10, 0, 3, -1, 10},  // unknown whence
        {10, (int64_t)INT32_MAX, SEEK_SET, 0, INT32_MAX},
        {10, (int64_t)INT32_MAX + 1, SEEK_SET, -1, 10},
        {10, INT64_MAX, SEEK_END, -1, 10},  // no overflow on the way
        {10, INT64_MIN, SEEK_CUR, -1, 10},
    };
    // A fresh Source per case keeps one case's position from reaching the next.
    for (const Case& c : cases) {
        Source s(1000);
        s.rec.source_position = c.start;
        EXPECT_EQ(Mem_Seek(&s.rec, c.offset, c.whence), c.result) << c.offset << " " << c.whence;
        EXPECT_EQ(Mem_Tell(&s.rec), c.position) << c.offset << " " << c.whence;
    }
}

// At a position past the end a read gives 0 bytes; a seek back to 10 resumes there and leaves the
// position at 14.
TEST(MemorySource, ReadsResumeAfterASeekBackIntoTheData) {
    Source s(1000);
    unsigned char b[4];
    ASSERT_EQ(Mem_Seek(&s.rec, 5000, SEEK_SET), 0);
    EXPECT_EQ(Mem_Read(&s.rec, b, 4), 0);
    ASSERT_EQ(Mem_Seek(&s.rec, 10, SEEK_SET), 0);
    EXPECT_EQ(Mem_Read(&s.rec, b, 4), 4);
    EXPECT_EQ(b[0], 10);
    EXPECT_EQ(Mem_Close(&s.rec), 0);
    EXPECT_EQ(s.rec.source_position, 14);
}

// With size 0, a seek to the end lands at 0 and reads return 0.
TEST(MemorySource, EmptyImage) {
    Source s(0);
    unsigned char b[4];
    EXPECT_EQ(Mem_Read(&s.rec, b, 4), 0);
    ASSERT_EQ(Mem_Seek(&s.rec, 0, SEEK_END), 0);
    EXPECT_EQ(Mem_Tell(&s.rec), 0);
}

}  // namespace
