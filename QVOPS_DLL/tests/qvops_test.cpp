// QVOPS through its exports, loaded as the host loads it. Decoded audio is
// checked against opusfile used directly on the same file.
#include <opusfile.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "plugin_test.h"
#include "qvops.h"

namespace {

struct Exports {
    QVOPS_DLLVER_FN dllver;
    QVOPS_OPEN_FN open;
    QVOPS_DECODE_FN decode;
    QVOPS_SETPOS_FN setpos;
    QVOPS_RELEASE_FN release;
};

const Exports& Ops() {
    static const Exports e = [] {
        qvhost::Plugin& p = qvtest::LoadPlugin("QVOPS");
        EXPECT_TRUE(p.loaded()) << p.error();
        return Exports{p.Get<QVOPS_DLLVER_FN>(QVOPS_ORD_DLLVER, "QVOPS_DLLVER"),
                       p.Get<QVOPS_OPEN_FN>(QVOPS_ORD_OPEN, "QVOPS_OPEN"),
                       p.Get<QVOPS_DECODE_FN>(QVOPS_ORD_DECODE, "QVOPS_DECODE"),
                       p.Get<QVOPS_SETPOS_FN>(QVOPS_ORD_SETPOS, "QVOPS_SETPOS"),
                       p.Get<QVOPS_RELEASE_FN>(QVOPS_ORD_RELEASE, "QVOPS_RELEASE")};
    }();
    return e;
}

// What opusfile itself gives for the same operations on one decoder: each
// step seeks to `sample` (none when negative), which must return
// `seek_result`, then gives `silence` zero bytes and reads `bytes`.
struct Step {
    int64_t sample;
    size_t bytes;
    size_t silence = 0;
    int seek_result = 0;
};
std::vector<uint8_t> DirectPcm(const std::vector<uint8_t>& file, const std::vector<Step>& steps) {
    int error = 0;
    OggOpusFile* of = op_open_memory(file.data(), file.size(), &error);
    EXPECT_TRUE(of != nullptr);
    if (!of) return {};
    const int channels = op_channel_count(of, -1);
    std::vector<uint8_t> pcm;
    for (const Step& step : steps) {
        if (step.sample >= 0) {
            EXPECT_EQ(op_pcm_seek(of, step.sample), step.seek_result) << "seek to sample " << step.sample;
        }
        pcm.insert(pcm.end(), step.silence, 0);
        size_t got = 0;
        while (got < step.bytes) {
            // never read ahead of what is asked, as the plug-in's reads don't
            opus_int16 buf[5760 * 2];
            const size_t want = std::min(step.bytes - got, sizeof buf);
            const int n = op_read(of, buf, (int)(want / 2), nullptr);
            if (n <= 0) break;
            const size_t b = std::min(step.bytes - got, (size_t)n * channels * 2);
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buf);
            pcm.insert(pcm.end(), bytes, bytes + b);
            got += b;
        }
    }
    op_free(of);
    return pcm;
}

std::vector<uint8_t> DirectPcm(const std::vector<uint8_t>& file, int64_t start, size_t bytes) {
    return DirectPcm(file, {{start, bytes}});
}

int64_t DirectTotal(const std::vector<uint8_t>& file) {
    int error = 0;
    OggOpusFile* of = op_open_memory(file.data(), file.size(), &error);
    if (!of) return -1;
    const int64_t total = op_pcm_total(of, -1);
    op_free(of);
    return total;
}

// A host-side stream: the record, the file image and the buffers.
class Stream {
public:
    explicit Stream(std::vector<uint8_t> file, uint32_t buffer_size = 8192)
        : file_(std::move(file)), carry_(4096), buffer_size_(buffer_size) {
        rec = static_cast<SoundStreamRecord*>(calloc(1, sizeof(SoundStreamRecord)));
        rec->source_data = file_.data();
        rec->source_size = (int32_t)file_.size();
        rec->loop_count = 1;
    }
    ~Stream() {
        Ops().release(rec);
        qvhost::HostHeapFree(rec->output_buffer);
        free(rec);
    }
    const std::vector<uint8_t>& file() const { return file_; }
    uint32_t half() const { return buffer_size_ >> 1; }

    // Opens, then sets the rate and buffers as the host does.
    int32_t Open() {
        const int32_t r = Ops().open(rec);
        if (r == 0) {
            rec->bytes_per_second = rec->format.nAvgBytesPerSec;
            rec->output_buffer_size = buffer_size_;
            GiveBuffer();
            rec->carry_buffer = carry_.data();
        }
        return r;
    }
    void GiveBuffer() { rec->output_buffer = static_cast<uint8_t*>(qvhost::HostHeapAlloc(half() + 4096)); }
    int32_t Decode() { return Ops().decode(rec); }

    // Decodes `calls` halves, or (calls 0) until a call brings nothing but
    // closing silence, and returns them one after the other.
    std::vector<uint8_t> Play(int calls = 0) {
        std::vector<uint8_t> out;
        for (int i = 0; calls == 0 ? i < 10000 : i < calls; ++i) {
            const int32_t position = rec->byte_position;
            const bool owed = rec->carry_bytes > 0 || rec->pending_silence_bytes > 0;
            EXPECT_EQ(Decode(), 0);
            EXPECT_GE(rec->carry_bytes, 0);
            EXPECT_LT(rec->carry_bytes, 4096);
            if (calls == 0 && !owed && rec->byte_position == position) break;
            out.insert(out.end(), rec->output_buffer, rec->output_buffer + half());
        }
        return out;
    }

    SoundStreamRecord* rec;

private:
    std::vector<uint8_t> file_;
    std::vector<uint8_t> carry_;
    uint32_t buffer_size_;
};

// `out` begins with `expected` and has only zero bytes after it.
void ExpectAudioThenSilence(const std::vector<uint8_t>& out, const std::vector<uint8_t>& expected) {
    ASSERT_GE(out.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << "audio differs";
    EXPECT_TRUE(std::all_of(out.begin() + expected.size(), out.end(), [](uint8_t b) { return b == 0; }))
        << "not silence after the audio";
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(QvopsExports, VersionAndStandardCallingConvention) {
    EXPECT_EQ(Ops().dllver(0), 1000);
    EXPECT_EQ(Ops().dllver(1), 0);
    EXPECT_EQ(Ops().dllver(-1), 0);

    Stream s(qvtest::ReadData("mono.opus"));
    const uint32_t rec = (uint32_t)(uintptr_t)s.rec;
    EXPECT_EQ(qvhost::CallStdcallChecked((const void*)Ops().dllver, {0}).esp_delta, 0);
    const qvhost::CheckedCall open = qvhost::CallStdcallChecked((const void*)Ops().open, {rec});
    EXPECT_EQ(open.esp_delta, 0);
    ASSERT_EQ((int32_t)open.result, 0);
    s.rec->bytes_per_second = s.rec->format.nAvgBytesPerSec;
    s.rec->output_buffer_size = 8192;
    s.GiveBuffer();
    std::vector<uint8_t> carry(4096);
    s.rec->carry_buffer = carry.data();
    EXPECT_EQ(qvhost::CallStdcallChecked((const void*)Ops().decode, {rec}).esp_delta, 0);
    EXPECT_EQ(qvhost::CallStdcallChecked((const void*)Ops().setpos, {rec, 100}).esp_delta, 0);
    EXPECT_EQ(qvhost::CallStdcallChecked((const void*)Ops().release, {rec}).esp_delta, 0);
}

#ifdef _WIN32
TEST(QvopsExports, OrdinalsOnlyAndSystemImports) {
    qvhost::Plugin& p = qvtest::LoadPlugin("QVOPS");
    const qvhost::ExportTable t = qvhost::ReadExportTable(p.handle());
    EXPECT_EQ(t.ordinal_base, 1u);
    ASSERT_EQ(t.entries.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(t.entries[i].ordinal, i + 1);
        EXPECT_TRUE(t.entries[i].name.empty()) << t.entries[i].name;
    }
    qvtest::ExpectOnlySystemImports(p.handle());
}
#endif

TEST(QvopsOpen, ResultsAndWhatTheRecordHoldsAfterwards) {
    struct Case {
        const char* file;  // empty: an image of 0 bytes
        int32_t result;
        uint16_t channels;
    };
    const Case cases[] = {
        {"mono.opus", 0, 1},     {"stereo.opus", 0, 2},  {"chained.opus", QVOPS_ERR_LINK_COUNT, 0},
        {"not_opus.bin", QVOPS_ERR_OPEN_FAILED, 0}, {"", QVOPS_ERR_OPEN_FAILED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Stream s(*c.file ? qvtest::ReadData(c.file) : std::vector<uint8_t>());
        SoundStreamRecord* r = s.rec;
        // The host's own bytes and settings, and what an earlier stream left.
        memset(r->host_reserved0, 0x5A, sizeof r->host_reserved0);
        memset(r->host_reserved11, 0x5A, sizeof r->host_reserved11);
        r->format.wFormatTag = 0xFFFE;
        r->format.cbSize = 0x1234;
        r->pending_silence_bytes = 4000;
        r->loop_count = 3;
        r->loop_start_ms = 500;
        r->last_loop_start_ms = 7;
        r->last_loop_end_ms = 8;
        r->duration_ms = 12345;
        r->loop_end_ms = 777;
        r->byte_position = 99;
        r->sample_position = 98;
        r->carry_bytes = 97;
        r->source_position = 1234567;

        EXPECT_EQ(Ops().open(r), c.result);
        if (c.result == 0) {
            const int64_t expected_ms = DirectTotal(s.file()) * 1000 / 48000;
            EXPECT_NE(r->decoder, nullptr);
            EXPECT_EQ(r->duration_ms, expected_ms);
            EXPECT_EQ(r->loop_end_ms, (int32_t)expected_ms);
            EXPECT_EQ(r->open_state, 2);
            EXPECT_EQ(r->format.nChannels, c.channels);
            EXPECT_EQ(r->format.nSamplesPerSec, 48000u);
            EXPECT_EQ(r->format.nAvgBytesPerSec, c.channels * 96000u);
            EXPECT_EQ(r->format.nBlockAlign, c.channels * 2);
            EXPECT_EQ(r->format.wBitsPerSample, 16);
            EXPECT_EQ(r->byte_position, 0);
            EXPECT_EQ(r->sample_position, 0);
            EXPECT_EQ(r->carry_bytes, 0);
            // a second open on the same record frees the first decoder
            EXPECT_EQ(Ops().open(r), 0);
        } else {
            EXPECT_EQ(r->decoder, nullptr);
            EXPECT_EQ(r->duration_ms, 12345);
            EXPECT_EQ(r->loop_end_ms, 777);
            EXPECT_EQ(r->open_state, 0);
            EXPECT_EQ(r->format.nChannels, 0);
            EXPECT_EQ(r->byte_position, 99);
            EXPECT_EQ(r->sample_position, 98);
            EXPECT_EQ(r->carry_bytes, 97);
            EXPECT_EQ(Ops().release(r), 0);
        }
        EXPECT_EQ(r->format.wFormatTag, 0xFFFE);
        EXPECT_EQ(r->format.cbSize, 0x1234);
        EXPECT_EQ(r->pending_silence_bytes, 4000);
        EXPECT_EQ(r->loop_count, 3);
        EXPECT_EQ(r->loop_start_ms, 500);
        EXPECT_EQ(r->last_loop_start_ms, 7);
        EXPECT_EQ(r->last_loop_end_ms, 8);
        EXPECT_TRUE(std::all_of(std::begin(r->host_reserved0), std::end(r->host_reserved0),
                                [](uint8_t b) { return b == 0x5A; }));
        EXPECT_EQ(r->host_reserved11[0], 0x5A);
        EXPECT_EQ(Ops().release(r), 0);
        EXPECT_EQ(Ops().release(r), 0);
        EXPECT_EQ(r->decoder, nullptr);
    }
}

TEST(QvopsDecode, CarriedBytesSilenceThenAudioUpToTheLoopEnd) {
    // A half of 3000 bytes: reads of up to 4096 bytes run past it and carry.
    Stream s(qvtest::ReadData("stereo.opus"), 6000);
    s.rec->pending_silence_bytes = 1000;
    ASSERT_EQ(s.Open(), 0);
    const std::vector<uint8_t> out = s.Play();
    const size_t limit = (size_t)(s.rec->bytes_per_second * s.rec->duration_ms / 1000);
    // The lead-in counts on the timeline, so the audio ends 1000 bytes early.
    ExpectAudioThenSilence(out, Cat(std::vector<uint8_t>(1000), DirectPcm(s.file(), 0, limit - 1000)));
    EXPECT_EQ(s.rec->byte_position, (int32_t)limit);
    EXPECT_EQ(s.rec->pending_silence_bytes, 0);
    EXPECT_EQ(s.rec->loop_count, 1);

    // Once ended, every call is closing silence until the host repositions.
    ASSERT_EQ(s.Decode(), 0);
    EXPECT_TRUE(std::all_of(s.rec->output_buffer, s.rec->output_buffer + s.half(), [](uint8_t b) { return b == 0; }));
    Ops().setpos(s.rec, 0);
    ASSERT_EQ(s.Decode(), 0);
    EXPECT_EQ(s.rec->byte_position, (int32_t)(3000 + s.rec->carry_bytes));
}

TEST(QvopsDecode, SilenceLongerThanTheHalfDecodesNothing) {
    Stream s(qvtest::ReadData("mono.opus"), 8193);  // an odd size: the half is 4096
    s.rec->pending_silence_bytes = 10000;
    ASSERT_EQ(s.Open(), 0);
    ASSERT_EQ(s.Decode(), 0);
    EXPECT_EQ(s.rec->pending_silence_bytes, 10000 - 4096);
    EXPECT_EQ(s.rec->byte_position, 4096);
    EXPECT_EQ(s.rec->sample_position, 0);
    EXPECT_EQ(s.rec->carry_bytes, 0);
}

TEST(QvopsDecode, LoopTable) {
    // Mono at 96000 bytes/s: the section from 50 to 100 ms is bytes 4800-9600.
    struct Case {
        int32_t loop_count;
        int plays;
        int32_t count_after;
    };
    const Case cases[] = {{1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {-4, 1, -4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loop_count);
        Stream s(qvtest::ReadData("mono.opus"), 8193);
        ASSERT_EQ(s.Open(), 0);
        s.rec->loop_count = c.loop_count;
        s.rec->loop_start_ms = 50;
        s.rec->loop_end_ms = 100;
        std::vector<Step> steps = {{-1, 9600}};
        for (int i = 1; i < c.plays; ++i) steps.push_back({2400, 4800});
        ExpectAudioThenSilence(s.Play(), DirectPcm(s.file(), steps));
        EXPECT_EQ(s.rec->loop_count, c.count_after);
        EXPECT_EQ(s.rec->last_loop_start_ms, c.plays > 1 ? 50 : 0);
        EXPECT_EQ(s.rec->last_loop_end_ms, c.plays > 1 ? 100 : 0);
    }
}

TEST(QvopsDecode, EndlessLoopAndLoopStartPastTheEnd) {
    Stream s(qvtest::ReadData("mono.opus"), 8192);
    ASSERT_EQ(s.Open(), 0);
    s.rec->loop_count = 0;
    s.rec->loop_start_ms = 50;
    s.rec->loop_end_ms = 100;
    const std::vector<uint8_t> out = s.Play(6);  // 24576 bytes: several loops
    std::vector<Step> steps = {{-1, 9600}};
    for (size_t bytes = 9600; bytes < out.size(); bytes += 4800) steps.push_back({2400, 4800});
    std::vector<uint8_t> expected = DirectPcm(s.file(), steps);
    expected.resize(out.size());
    EXPECT_EQ(out, expected);
    EXPECT_EQ(s.rec->loop_count, 0);

    // A loop start not below the loop end restarts at the stream's start.
    Stream t(qvtest::ReadData("mono.opus"), 8192);
    ASSERT_EQ(t.Open(), 0);
    t.rec->loop_count = 2;
    t.rec->loop_start_ms = 100;
    t.rec->loop_end_ms = 20;
    ExpectAudioThenSilence(t.Play(), DirectPcm(t.file(), {{-1, 1920}, {0, 1920}}));
    EXPECT_EQ(t.rec->last_loop_start_ms, 100);
    EXPECT_EQ(t.rec->last_loop_end_ms, 20);
    EXPECT_EQ(t.rec->loop_start_ms, 0);
}

TEST(QvopsDecode, EndlessLoopOfAnEmptySectionIsSilence) {
    Stream s(qvtest::ReadData("mono.opus"), 8192);
    ASSERT_EQ(s.Open(), 0);
    s.rec->loop_count = 0;
    s.rec->loop_end_ms = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(s.Decode(), 0);
        EXPECT_TRUE(std::all_of(s.rec->output_buffer, s.rec->output_buffer + 4096, [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(s.rec->loop_count, 0);
        EXPECT_EQ(s.rec->byte_position, 0);
    }
}

// A loop end at or below the position ends the section at once, however far
// below it lies: the room left to the limit must not wrap around in 32 bits
// (-15000000 ms is -2.88e9 bytes at 192000 bytes/s) into a read larger than
// the host's buffer.
TEST(QvopsDecode, LoopEndFarBelowThePositionReadsNothing) {
    for (int32_t loop_end_ms : {-1000, -15000000, INT32_MIN}) {
        SCOPED_TRACE(loop_end_ms);
        Stream s(qvtest::ReadData("stereo.opus"), 8192);
        ASSERT_EQ(s.Open(), 0);
        s.rec->loop_count = 1;
        s.rec->loop_end_ms = loop_end_ms;
        ASSERT_EQ(s.Decode(), 0);
        EXPECT_TRUE(std::all_of(s.rec->output_buffer, s.rec->output_buffer + 4096, [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(s.rec->byte_position, 0);
        EXPECT_EQ(s.rec->carry_bytes, 0);
    }
}

TEST(QvopsSetpos, PositionsSilenceAndWhatPlaysNext) {
    // Stereo: 192000 bytes/s, 4 bytes a frame.
    struct Case {
        std::vector<int32_t> seeks;  // in order, no fill between
        int64_t pending;
        int32_t byte_position;       // -1000000: bps * (duration - 10) / 1000
        int64_t first_sample;        // where the audio after the silence starts
    };
    const Case cases[] = {
        {{-500}, 96000, -96000, 0},
        {{-500, -500}, 192000, -96000, 0},
        {{-500, 700}, 96000, 134400, 33600},
        {{500}, 0, 96000, 24000},
        {{-3}, 576, -576, 0},
        {{1000000}, 0, -1000000, -1},  // past the end: 10 ms before it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seeks.back());
        Stream s(qvtest::ReadData("stereo.opus"));
        ASSERT_EQ(s.Open(), 0);
        for (int32_t ms : c.seeks) EXPECT_EQ(Ops().setpos(s.rec, ms), 0);
        const int64_t end_ms = s.rec->duration_ms - 10;
        const int64_t first = c.first_sample >= 0 ? c.first_sample : end_ms * 48;
        EXPECT_EQ(s.rec->pending_silence_bytes, c.pending);
        EXPECT_EQ(s.rec->byte_position, c.byte_position != -1000000 ? c.byte_position : (int32_t)(end_ms * 192));
        EXPECT_EQ(s.rec->sample_position, first);
        // Silence counts on the timeline: the section's end comes that much
        // earlier in the audio.
        const int64_t limit = s.rec->duration_ms * 192;
        const size_t audio = (size_t)std::max<int64_t>(0, limit - s.rec->byte_position - c.pending);
        ExpectAudioThenSilence(s.Play(), Cat(std::vector<uint8_t>((size_t)c.pending), DirectPcm(s.file(), first, audio)));
    }

    // The time just before the end is not moved; a closed record ignores seeks.
    Stream s(qvtest::ReadData("stereo.opus"));
    ASSERT_EQ(s.Open(), 0);
    Ops().setpos(s.rec, (int32_t)s.rec->duration_ms - 1);
    EXPECT_EQ(s.rec->sample_position, (s.rec->duration_ms - 1) * 48);
    Ops().release(s.rec);
    EXPECT_EQ(Ops().setpos(s.rec, 100), 0);
    EXPECT_EQ(s.rec->sample_position, (s.rec->duration_ms - 1) * 48);
}

// The stream with one of its audio pages left out: the decoder meets a hole.
std::vector<uint8_t> WithoutAPage(const std::vector<uint8_t>& file, int drop) {
    std::vector<uint8_t> out;
    size_t at = 0;
    for (int page = 0; at + 27 <= file.size(); ++page) {
        const uint8_t segments = file[at + 26];
        size_t size = 27 + segments;
        for (int i = 0; i < segments; ++i) size += file[at + 27 + i];
        if (page != drop) out.insert(out.end(), file.begin() + at, file.begin() + at + size);
        at += size;
    }
    return out;
}

TEST(QvopsDecode, ReadErrorHandsTheBufferBackToTheHost) {
    Stream s(WithoutAPage(qvtest::ReadData("mono.opus"), 8));
    ASSERT_EQ(s.Open(), 0);
    int32_t result = 0;
    int32_t position = 0, samples = 0, carry = 0;
    for (int i = 0; i < 100 && result == 0; ++i) {
        position = s.rec->byte_position;
        samples = s.rec->sample_position;
        carry = s.rec->carry_bytes;
        result = s.Decode();
    }
    EXPECT_EQ(result, QVOPS_ERR_HOLE);
    EXPECT_EQ(s.rec->output_buffer, nullptr);
    EXPECT_EQ(s.rec->byte_position, position);
    EXPECT_EQ(s.rec->sample_position, samples);
    EXPECT_EQ(s.rec->carry_bytes, carry);

    // Without a new buffer nothing is decoded; with one, playing goes on.
    EXPECT_EQ(s.Decode(), QVOPS_ERR_NOT_OPEN);
    s.GiveBuffer();
    EXPECT_EQ(s.Decode(), 0);
}

// The stream with the granule position of one page made far too large (its
// checksum made again): opusfile opens it and reads it through, but a seek
// that has to bisect past that page fails (OP_EBADLINK).
std::vector<uint8_t> WithABadGranulePosition(std::vector<uint8_t> file, int damaged) {
    size_t at = 0;
    for (int page = 0; at + 27 <= file.size(); ++page) {
        const uint8_t segments = file[at + 26];
        size_t size = 27 + segments;
        for (int i = 0; i < segments; ++i) size += file[at + 27 + i];
        if (page == damaged) {
            uint8_t* p = &file[at];
            memset(p + 6, 0x7F, 7);  // granule position 0x007F7F7F7F7F7F7F
            p[13] = 0;
            memset(p + 22, 0, 4);    // Ogg's CRC-32: polynomial 0x04C11DB7, MSB first, over the zeroed field
            uint32_t crc = 0;
            for (size_t i = 0; i < size; ++i) {
                crc ^= (uint32_t)p[i] << 24;
                for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
            }
            for (int i = 0; i < 4; ++i) p[22 + i] = (uint8_t)(crc >> 8 * i);
        }
        at += size;
    }
    return file;
}

// The error paths of the fill's loop-backs and of repositioning. On
// mono.opus with page 4 damaged, a seek to 300 ms after reading 400 ms, or
// from the start, fails. Mono: 96 bytes, 48 samples a millisecond; halves of
// 4096 bytes.
TEST(QvopsDecode, FailedSeeksAndSilentLoopBacks) {
    const int32_t kNone = INT32_MIN;
    struct Case {
        const char* what;
        bool damaged;
        int32_t loop_count, loop_start_ms, loop_end_ms;  // loop end kNone: the open's
        int32_t setpos_ms;                               // QVOPS_SETPOS after the open, or kNone
        int32_t setpos_byte_position;                    // and the record after it
        // the last decode: -5020, or 0 when the calls played to the end
        int32_t result;
        // the record afterwards
        int32_t loop_count_after, last_loop_start_ms, last_loop_end_ms, loop_start_after;
        int32_t byte_position;
        // what the calls that returned 0 delivered: opusfile doing the same
        std::vector<Step> audio;
    };
    const Case cases[] = {
        // The loop-back's changes stay; the seek has set byte_position to the
        // loop start; sample_position, carry_bytes and the buffer are kept.
        // Nine halves of the 400 ms went out before the failing call.
        {"loop-back whose seek fails", true, 3, 300, 400, kNone, 0,
         QVOPS_ERR_SEEK, 2, 300, 400, 300, 300 * 96, {{-1, 9 * 4096}}},
        // QVOPS_SETPOS returns 0 and sets byte_position; sample_position is
        // kept; the next fills read on from wherever the failed seek left the
        // decoder, up to the loop end's byte limit (1000 ms).
        {"QVOPS_SETPOS whose seek fails", true, 1, 0, kNone, 300, 300 * 96,
         0, 1, 0, 0, 0, 1000 * 96, {{300 * 48, (1000 - 300) * 96, 0, OP_EBADLINK}}},
        // Every loop-back owes 100 ms of silence and resumes at the start.
        {"negative loop start", false, 3, -100, 100, kNone, 0,
         0, 1, -100, 100, -100, 100 * 96, {{-1, 9600}, {0, 9600, 9600}, {0, 9600, 9600}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> mono = qvtest::ReadData("mono.opus");
        Stream s(c.damaged ? WithABadGranulePosition(mono, 4) : mono, 8192);
        ASSERT_EQ(s.Open(), 0);
        SoundStreamRecord* r = s.rec;
        r->loop_count = c.loop_count;
        r->loop_start_ms = c.loop_start_ms;
        if (c.loop_end_ms != kNone) r->loop_end_ms = c.loop_end_ms;
        if (c.setpos_ms != kNone) {
            EXPECT_EQ(Ops().setpos(r, c.setpos_ms), 0);
            EXPECT_EQ(r->byte_position, c.setpos_byte_position);
            EXPECT_EQ(r->sample_position, 0);
            EXPECT_EQ(r->pending_silence_bytes, 0);
        }

        std::vector<uint8_t> out;
        int32_t result = 0;
        SoundStreamRecord before;
        std::vector<uint8_t> carried;
        for (int i = 0; i < 100 && result == 0; ++i) {
            before = *r;
            carried.assign(r->carry_buffer, r->carry_buffer + r->carry_bytes);
            result = s.Decode();
            if (result != 0) break;
            if (before.carry_bytes == 0 && before.pending_silence_bytes == 0 &&
                r->byte_position == before.byte_position)
                break;  // nothing but closing silence: played to the end
            out.insert(out.end(), r->output_buffer, r->output_buffer + s.half());
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(r->loop_count, c.loop_count_after);
        EXPECT_EQ(r->last_loop_start_ms, c.last_loop_start_ms);
        EXPECT_EQ(r->last_loop_end_ms, c.last_loop_end_ms);
        EXPECT_EQ(r->loop_start_ms, c.loop_start_after);
        EXPECT_EQ(r->byte_position, c.byte_position);
        EXPECT_EQ(r->pending_silence_bytes, 0);
        ExpectAudioThenSilence(out, DirectPcm(s.file(), c.audio));
        if (c.result != QVOPS_ERR_SEEK) continue;

        // What the failed call leaves as it was.
        EXPECT_EQ(r->sample_position, before.sample_position);
        EXPECT_EQ(r->carry_bytes, before.carry_bytes);
        EXPECT_TRUE(std::equal(carried.begin(), carried.end(), r->carry_buffer));
        EXPECT_EQ(r->output_buffer, before.output_buffer);
        ASSERT_NE(r->output_buffer, nullptr);
        // The buffer is still the host's: after a seek to the start the next
        // call opens with the bytes still carried, then audio from 0 ms.
        EXPECT_EQ(Ops().setpos(r, 0), 0);
        EXPECT_EQ(r->sample_position, 0);
        r->loop_count = 1;
        ASSERT_EQ(s.Decode(), 0);
        const std::vector<uint8_t> half(r->output_buffer, r->output_buffer + s.half());
        // opusfile, with the same seeks: the section read to its end, the
        // failed seek, then the seek to 0
        std::vector<Step> same = {{-1, (size_t)c.loop_end_ms * 96},
                                  {c.loop_start_ms * 48, 0, 0, OP_EBADLINK},
                                  {0, s.half() - carried.size()}};
        const std::vector<uint8_t> direct = DirectPcm(s.file(), same);
        EXPECT_EQ(half, Cat(carried, std::vector<uint8_t>(direct.end() - (s.half() - carried.size()), direct.end())));
    }
}

TEST(QvopsDecode, NothingOpen) {
    Stream s(qvtest::ReadData("mono.opus"));
    s.GiveBuffer();
    EXPECT_EQ(s.Decode(), QVOPS_ERR_NOT_OPEN);
}

TEST(QvopsHostile, DamagedImagesGiveCodesNotCrashes) {
    const std::vector<uint8_t> good = qvtest::ReadData("stereo.opus");
    std::vector<std::vector<uint8_t>> images;
    for (size_t cut : {1u, 27u, 60u, 200u, 1000u, 4000u, 9000u}) images.emplace_back(good.begin(), good.begin() + cut);
    uint32_t seed = 1;
    for (int i = 0; i < 24; ++i) {
        std::vector<uint8_t> bad = good;
        for (int k = 0; k < 1 + i; ++k) {
            seed = seed * 1664525u + 1013904223u;
            bad[seed % bad.size()] ^= (uint8_t)(seed >> 24 | 1);
        }
        images.push_back(bad);
    }
    for (const std::vector<uint8_t>& image : images) {
        Stream s(image, 4096);
        if (s.Open() != 0) {
            EXPECT_EQ(s.rec->decoder, nullptr);
            continue;
        }
        for (int32_t ms : {-20, 300, 100000}) {
            Ops().setpos(s.rec, ms);
            for (int i = 0; i < 8; ++i) {
                if (!s.rec->output_buffer) s.GiveBuffer();
                const int32_t r = s.Decode();
                EXPECT_LE(r, 0);
            }
        }
    }
}

TEST(QvopsQvhost, WavMatchesOpusfile) {
    std::vector<uint8_t> wav;
    ASSERT_TRUE(qvhost::ReadFileBytes(qvhost::ProgramDir() + "qvhost_opus.wav", &wav));
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav[22], 2);  // channels
    const std::vector<uint8_t> pcm(wav.begin() + 44, wav.end());
    const std::vector<uint8_t> file = qvtest::ReadData("stereo.opus");
    const int64_t duration_ms = DirectTotal(file) * 1000 / 48000;
    ExpectAudioThenSilence(pcm, DirectPcm(file, 0, (size_t)(duration_ms * 192)));
}

}  // namespace
