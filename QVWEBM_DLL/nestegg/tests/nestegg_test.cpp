// The demuxer layer on its own: read from memory through nestegg_io.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "counting_io.h"
#include "host_support.h"
#include "nestegg/nestegg.h"
#include "webm_builder.h"

// Heap bytes held through operator new, now and at the peak.
struct HeapCount {
    // now is the sum of the sizes asked for by blocks still live, without the 16-byte headers;
    // peak is the highest now has reached since the last reset, which the memory test makes by
    // setting peak to now before each play.
    size_t now, peak;
};
// One counter for the whole test binary: every allocation made through operator new counts,
// including gtest's, the standard containers' and the demuxer's.
static HeapCount g_heap;

// Each block carries its size in front of it.
static const size_t kHeapHeader = 16;

// Mallocs 16 bytes more than asked, stores n at the front and hands out the address after the
// header; an offset of 16 rather than sizeof n keeps whatever alignment malloc gave, up to 16
// bytes.
static void* CountedAlloc(size_t n) {
    char* block = static_cast<char*>(malloc(n + kHeapHeader));
    // A failed malloc is not counted, so now stays as it was.
    if (!block) return nullptr;
    memcpy(block, &n, sizeof n);
    g_heap.now += n;
    // Peak only moves on allocation, since a free can never raise it.
    if (g_heap.now > g_heap.peak) g_heap.peak = g_heap.now;
    return block + kHeapHeader;
}

// Reads the size back from the header that CountedAlloc wrote, so every pointer given here must
// come from CountedAlloc; null is ignored, as delete of null must be.
static void CountedFree(void* p) {
    if (!p) return;
    char* block = static_cast<char*>(p) - kHeapHeader;
    size_t n;
    memcpy(&n, block, sizeof n);
    g_heap.now -= n;
    free(block);
}

// The throwing form turns a null from CountedAlloc into std::bad_alloc; the nothrow forms below
// pass the null through.
void* operator new(size_t n) {
    void* p = CountedAlloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}
// The array and nothrow forms all go through the same pair of functions, so any new matches any
// delete.
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
// The sized forms ignore the size they are given and use the one stored in the header.
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }

namespace {

using webm::Bytes;

// The path is QV_TEST_DATA, a slash and the name; on a failed read the expectation records the
// name and the test goes on with whatever bytes holds, so the ASSERTs that follow fail instead of
// a crash here.
Bytes ReadFixture(const std::string& name) {
    Bytes bytes;
    EXPECT_TRUE(qvhost::ReadFileBytes(std::string(QV_TEST_DATA) + "/" + name, &bytes)) << name;
    return bytes;
}

// A file in memory behind the nestegg callbacks.
struct MemFile {
    explicit MemFile(Bytes b) : bytes(std::move(b)) {}
    Bytes bytes;
    int64_t pos = 0;

    // Copies as many bytes as are left, up to length, and answers 0 for end of file on a short
    // read, never -1. Example: 100 bytes, pos 95, length 10 gives n 5, pos 100 and 0.
    static int Read(void* buffer, size_t length, void* userdata) {
        MemFile* f = static_cast<MemFile*>(userdata);
        const int64_t size = static_cast<int64_t>(f->bytes.size());
        // The max with 0 makes a position past the end read nothing rather than a negative count.
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(length), std::max<int64_t>(size - f->pos, 0));
        if (n > 0) memcpy(buffer, f->bytes.data() + f->pos, static_cast<size_t>(n));
        f->pos += n;
        return n == static_cast<int64_t>(length) ? 1 : 0;
    }
    static int Seek(int64_t offset, int whence, void* userdata) {
        MemFile* f = static_cast<MemFile*>(userdata);
        // Any whence other than 0 or 1 counts from the end.
        const int64_t base = whence == 0 ? 0 : whence == 1 ? f->pos : static_cast<int64_t>(f->bytes.size());
        // Only a target before the start fails; a position past the end is allowed, and reads from
        // there give 0.
        if (base + offset < 0) return -1;
        f->pos = base + offset;
        return 0;
    }
    static int64_t Tell(void* userdata) { return static_cast<MemFile*>(userdata)->pos; }

    // userdata is this MemFile, so it must stay where it is for as long as a demuxer reads through
    // these callbacks.
    nestegg_io Io() { return nestegg_io{Read, Seek, Tell, this}; }
};

// A demuxer over a file in memory, destroyed with the object.
struct Demuxer {
    // The io points at this object's own file member, so the demuxer reads the bytes held by the
    // Demuxer it lives in; status keeps nestegg_init's 0 or -1.
    explicit Demuxer(Bytes bytes, int64_t max_offset = -1) : file(std::move(bytes)) {
        status = nestegg_init(&ctx, file.Io(), nullptr, max_offset);
    }
    // ctx is null when init failed, and nestegg_destroy accepts null, as NullArgumentsAreRefused
    // checks.
    ~Demuxer() { nestegg_destroy(ctx); }
    MemFile file;
    nestegg* ctx = nullptr;
    int status;
};

// A copy of one demuxed block: the frame bytes are copied out, because their data belongs to the
// packet and goes with nestegg_free_packet.
struct Packet {
    unsigned int track;
    uint64_t tstamp;
    std::vector<Bytes> frames;
};

// Reads every packet; *end receives the last read_packet result.
std::vector<Packet> ReadAll(nestegg* ctx, int* end) {
    std::vector<Packet> packets;
    nestegg_packet* p;
    int r;
    // Runs until read_packet gives 0 (end) or -1 (error); r keeps that final result for the
    // caller.
    while ((r = nestegg_read_packet(ctx, &p)) == 1) {
        Packet out;
        unsigned int count = 0;
        EXPECT_EQ(nestegg_packet_track(p, &out.track), 0);
        EXPECT_EQ(nestegg_packet_tstamp(p, &out.tstamp), 0);
        EXPECT_EQ(nestegg_packet_count(p, &count), 0);
        for (unsigned int i = 0; i < count; ++i) {
            unsigned char* data;
            size_t size;
            EXPECT_EQ(nestegg_packet_data(p, i, &data, &size), 0);
            // Copied before the packet is freed below.
            out.frames.emplace_back(data, data + size);
        }
        unsigned char* data;
        size_t size;
        // Frame index count is one past the last frame, and must be refused.
        EXPECT_EQ(nestegg_packet_data(p, count, &data, &size), -1);
        nestegg_free_packet(p);
        packets.push_back(out);
    }
    // The demuxer must set *packet to null whenever it does not answer 1.
    EXPECT_EQ(p, nullptr);
    *end = r;
    return packets;
}

// Nanoseconds to whole milliseconds, truncated: 7,000,000 ns gives 7.
std::vector<uint64_t> TimesOf(const std::vector<Packet>& packets, unsigned int track) {
    std::vector<uint64_t> ms;
    for (const Packet& p : packets)
        if (p.track == track) ms.push_back(p.tstamp / 1000000);
    return ms;
}

struct TrackCase {
    int type, codec;
    unsigned int width, height;  // 0: no video parameters
};

// other_packets counts the packets of every track but the video one.
struct FixtureCase {
    const char* file;
    std::vector<TrackCase> tracks;
    int64_t duration_ns;  // -1: none
    std::vector<uint64_t> video_ms;  // times of the video track's packets
    size_t other_packets;
};

// Short names that keep the table below narrow.
const int V = NESTEGG_TRACK_VIDEO, A = NESTEGG_TRACK_AUDIO;

TEST(Nestegg, TracksDurationAndPacketsOfTheFixtures) {
    const std::vector<uint64_t> four = {0, 100, 200, 300};
    const FixtureCase cases[] = {
        {"vp8.webm", {{V, NESTEGG_CODEC_VP8, 64, 48}}, 400000000, four, 0},
        {"vp9_420.webm", {{V, NESTEGG_CODEC_VP9, 50, 30}}, 400000000, four, 0},
        {"vp9_10bit.webm", {{V, NESTEGG_CODEC_VP9, 32, 24}}, 400000000, four, 0},
        {"with_audio.webm", {{A, NESTEGG_CODEC_OPUS, 0, 0}, {V, NESTEGG_CODEC_VP8, 32, 24}}, 408000000,
         {7, 107, 207, 307}, 21},  // the last audio packet is a BlockGroup
        {"audio_only.webm", {{A, NESTEGG_CODEC_OPUS, 0, 0}}, 208000000, {}, 11},
        {"av1.webm", {{V, NESTEGG_CODEC_AV1, 32, 24}}, 200000000, {0, 100}, 0},
        {"live.webm", {{V, NESTEGG_CODEC_VP8, 32, 24}}, -1, four, 0},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        Demuxer d(ReadFixture(c.file));
        ASSERT_EQ(d.status, 0);
        // A value that no case expects; it is not checked when the file gives no duration.
        uint64_t duration = 7;
        EXPECT_EQ(nestegg_duration(d.ctx, &duration), c.duration_ns < 0 ? -1 : 0);
        if (c.duration_ns >= 0) {
            EXPECT_EQ(duration, static_cast<uint64_t>(c.duration_ns));
        }

        unsigned int count = 0;
        ASSERT_EQ(nestegg_track_count(d.ctx, &count), 0);
        ASSERT_EQ(count, c.tracks.size());
        // count means no video track: for audio_only.webm no packet has track 1, so TimesOf gives
        // the empty list that the case expects.
        unsigned int video = count;
        for (unsigned int t = 0; t < count; ++t) {
            EXPECT_EQ(nestegg_track_type(d.ctx, t), c.tracks[t].type);
            EXPECT_EQ(nestegg_track_codec_id(d.ctx, t), c.tracks[t].codec);
            nestegg_video_params params;
            const int r = nestegg_track_video_params(d.ctx, t, &params);
            // A width of 0 in the table means the call must give -1.
            EXPECT_EQ(r, c.tracks[t].width ? 0 : -1);
            if (r == 0) {
                EXPECT_EQ(params.width, c.tracks[t].width);
                EXPECT_EQ(params.height, c.tracks[t].height);
                video = t;
            }
        }
        // Index count is one past the last track.
        EXPECT_EQ(nestegg_track_type(d.ctx, count), -1);
        EXPECT_EQ(nestegg_track_codec_id(d.ctx, count), -1);

        int end;
        const std::vector<Packet> packets = ReadAll(d.ctx, &end);
        EXPECT_EQ(end, 0);
        EXPECT_EQ(TimesOf(packets, video), c.video_ms);
        // with_audio.webm gives 25 packets; less its 4 video packets, that leaves the 21 audio
        // ones.
        EXPECT_EQ(packets.size() - c.video_ms.size(), c.other_packets);
        // the end is latched
        nestegg_packet* p;
        // A further call after the end gives 0 again.
        EXPECT_EQ(nestegg_read_packet(d.ctx, &p), 0);
    }
}

TEST(Nestegg, PacketsComeInFileOrderAcrossTracks) {
    Demuxer d(ReadFixture("with_audio.webm"));
    ASSERT_EQ(d.status, 0);
    int end;
    const std::vector<Packet> packets = ReadAll(d.ctx, &end);
    ASSERT_GE(packets.size(), 3u);
    // audio at 0 ms, video at 7 ms, then audio again before the next picture
    EXPECT_EQ(packets[0].track, 0u);
    // Track indexes follow the order of the track entries, so index 0 is the Opus track and 1 the
    // VP8 track.
    EXPECT_EQ(packets[1].track, 1u);
    EXPECT_EQ(packets[2].track, 0u);
    // Times never go back across all tracks taken together, since blocks come in file order.
    for (size_t i = 1; i < packets.size(); ++i)
        EXPECT_LE(packets[i - 1].tstamp, packets[i].tstamp) << i;
}

TEST(Nestegg, LacedFramesTimesAndUnknownTracks) {
    using namespace webm;
    // The audio track has track number 5 and the video track 9; they become indexes 0 and 1
    // because the audio entry comes first. The second block names track 7, and the third lands at
    // 1000 - 1001 = -1 ms.
    const Bytes file = File({
        Info(2000),
        Element(kTracks, Cat({AudioTrack(5, "A_VORBIS"), VideoTrack(9, "V_VP9", 16, 8)})),
        Cluster(1000, {SimpleBlock(9, 5, {Bytes{1}, Bytes(300, 2), Bytes{3, 3, 3}}),
                       SimpleBlock(7, 6, {Bytes{4}}),  // a track the list does not name
                       SimpleBlock(5, -1001, {Bytes{5, 5}})}),  // before 0
        Cluster(1500, {SimpleBlock(9, 0, {Bytes{6}})}),
    });
    Demuxer d(file);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(nestegg_track_codec_id(d.ctx, 0), NESTEGG_CODEC_VORBIS);
    int end;
    const std::vector<Packet> packets = ReadAll(d.ctx, &end);
    EXPECT_EQ(end, 0);
    // The block of track 7 is passed over, so only three packets remain.
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].track, 1u);
    // Cluster time 1000 plus block offset 5 is 1005 ms at the default scale of 1 ms per tick, or
    // 1,005,000,000 ns.
    EXPECT_EQ(packets[0].tstamp, 1005000000u);
    EXPECT_EQ(packets[0].frames, (std::vector<Bytes>{Bytes{1}, Bytes(300, 2), Bytes{3, 3, 3}}));
    EXPECT_EQ(packets[1].track, 0u);
    // The block at -1 ms, before the segment's start, is given time 0.
    EXPECT_EQ(packets[1].tstamp, 0u);
    // 1500 ms from the second cluster plus offset 0.
    EXPECT_EQ(packets[2].tstamp, 1500000000u);
}

// Rewrites the value of the first 8-byte unsigned element `id` that holds
// `from`.
Bytes Patch(Bytes bytes, uint32_t id, uint64_t from, uint64_t to) {
    // The search looks for the whole encoded element, ID and size included, and the new element is
    // written over the same bytes, so the file keeps its length. When nothing matches, the
    // expectation fails and the bytes come back unchanged.
    const Bytes old = webm::Uint(id, from), now = webm::Uint(id, to);
    auto at = std::search(bytes.begin(), bytes.end(), old.begin(), old.end());
    EXPECT_NE(at, bytes.end());
    if (at != bytes.end()) std::copy(now.begin(), now.end(), at);
    return bytes;
}

// A video track gets parameters only when both sizes are present, even if one is stated as 0; with
// either size missing, or with the track type changed from 1 to 2, the call gives -1.
TEST(Nestegg, VideoParamsNeedTheStatedSize) {
    using namespace webm;
    const Bytes stated = File({Info(-1), Element(kTracks, VideoTrack(1, "V_VP8", 16, 8))});
    struct {
        Bytes file;
        int params;
        unsigned int width, height;
    } cases[] = {
        {stated, 0, 16, 8},
        {File({Info(-1), Element(kTracks, VideoTrack(1, "V_VP8", 0, 8))}), -1, 0, 0},  // no PixelWidth
        {File({Info(-1), Element(kTracks, VideoTrack(1, "V_VP8", 16, 0))}), -1, 0, 0},  // no PixelHeight
        {Patch(stated, kPixelWidth, 16, 0), 0, 0, 8},  // stated as 0
        {Patch(stated, kPixelHeight, 8, 0), 0, 16, 0},
        {Patch(stated, kTrackType, 1, 2), -1, 0, 0},  // not a video track
    };
    for (const auto& c : cases) {
        Demuxer d(c.file);
        ASSERT_EQ(d.status, 0);
        // Zeroed so that the fields read as 0 when the call gives -1.
        nestegg_video_params params = {};
        EXPECT_EQ(nestegg_track_video_params(d.ctx, 0, &params), c.params);
        EXPECT_EQ(params.width, c.width);
        EXPECT_EQ(params.height, c.height);
        // There is only track 0.
        EXPECT_EQ(nestegg_track_video_params(d.ctx, 1, &params), -1);
        uint64_t duration;
        // Info(-1) writes no duration.
        EXPECT_EQ(nestegg_duration(d.ctx, &duration), -1);
        nestegg_packet* p;
        // With no cluster in the file, the first read is already the end.
        EXPECT_EQ(nestegg_read_packet(d.ctx, &p), 0);  // no cluster at all
    }
}

// The duration is the Info's Duration times its TimecodeScale in ns: 1500.5 at the default
// 1,000,000 gives 1,500,500,000. A negative duration gives -1, and so does 1e12 at a scale of 1e9,
// since 1e21 ns is more than a uint64_t can hold.
TEST(Nestegg, DurationOfInfo) {
    using namespace webm;
    const Bytes tracks = Element(kTracks, VideoTrack(1, "V_VP8", 16, 8));
    const struct {
        Bytes info;
        int result;
        uint64_t ns;
    } cases[] = {
        {Info(1500.5), 0, 1500500000},
        {Element(kInfo, Cat({Uint(kTimecodeScale, 1), Float(kDuration, 1999999)})), 0, 1999999},
        {Element(kInfo, Float(kDuration, 3)), 0, 3000000},  // the default scale: 1 ms
        {Info(-1), -1, 0},
        {Element(kInfo, Float(kDuration, -5)), -1, 0},
        {Element(kInfo, Cat({Uint(kTimecodeScale, 1000000000), Float(kDuration, 1e12)})), -1, 0},
    };
    for (const auto& c : cases) {
        Demuxer d(File({c.info, tracks}));
        ASSERT_EQ(d.status, 0);
        uint64_t ns = 0;
        EXPECT_EQ(nestegg_duration(d.ctx, &ns), c.result);
        EXPECT_EQ(ns, c.ns);
    }
    // a timecode scale of 0 is refused with the file
    EXPECT_EQ(Demuxer(File({Element(kInfo, Uint(kTimecodeScale, 0)), tracks})).status, -1);
}

TEST(Nestegg, RefusesWhatIsNotAWebmFile) {
    using namespace webm;
    const Bytes tracks = Element(kTracks, VideoTrack(1, "V_VP8", 16, 8));
    const Bytes vp8 = ReadFixture("vp8.webm");
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"text", Bytes(100, 'x')},
        {"header only", Header()},
        {"other doctype", File({Info(10), tracks}, "mkv3d")},
        {"no Info", File({tracks})},
        {"no Tracks", File({Info(10)})},
        {"cut in the track list", Bytes(vp8.begin(), vp8.begin() + 280)},  // Tracks: 246 to 316
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Demuxer d(c.bytes);
        EXPECT_EQ(d.status, -1);
        EXPECT_EQ(d.ctx, nullptr);
    }
    // The matroska doctype is accepted like webm.
    EXPECT_EQ(Demuxer(File({Info(10), tracks}, "matroska")).status, 0);

    // every callback is required
    MemFile f(vp8);
    for (int missing = 0; missing < 3; ++missing) {
        nestegg_io io = f.Io();
        if (missing == 0) io.read = nullptr;
        if (missing == 1) io.seek = nullptr;
        if (missing == 2) io.tell = nullptr;
        // ctx starts out non-null so that the check below shows init writes null on failure.
        nestegg* ctx = reinterpret_cast<nestegg*>(&f);
        EXPECT_EQ(nestegg_init(&ctx, io, nullptr, -1), -1);
        EXPECT_EQ(ctx, nullptr);
    }
}

// Where each element with this ID starts.
std::vector<size_t> Find(const Bytes& bytes, const Bytes& id) {
    // Advancing by one after each match also finds overlapping matches, and the search looks at
    // bytes only, so a match may fall inside other data; callers here use only the first.
    std::vector<size_t> at;
    for (auto i = bytes.begin(); (i = std::search(i, bytes.end(), id.begin(), id.end())) != bytes.end(); ++i)
        at.push_back(static_cast<size_t>(i - bytes.begin()));
    return at;
}

// Needed by std::equal in the cut test.
bool operator==(const Packet& a, const Packet& b) {
    return a.track == b.track && a.tstamp == b.tstamp && a.frames == b.frames;
}

// A file cut short, or read only up to max_offset: every block whose
// element lies wholly before the cut, then the end, latched. vp8.webm holds
// two clusters of two blocks, then its cues; with_audio.webm interleaves
// audio blocks and a BlockGroup; live.webm's clusters leave their size open.
TEST(Nestegg, CutFilesDeliverEveryCompleteBlock) {
    for (const char* name : {"vp8.webm", "with_audio.webm", "live.webm"}) {
        SCOPED_TRACE(name);
        const Bytes file = ReadFixture(name);
        Demuxer whole(file);
        int end;
        const std::vector<Packet> all = ReadAll(whole.ctx, &end);
        const std::vector<size_t> ends = webm::BlockEnds(file);
        ASSERT_EQ(ends.size(), all.size());
        const std::vector<size_t> clusters = Find(file, webm::Id(webm::kCluster));
        ASSERT_FALSE(clusters.empty());
        // Cuts from the start of the first cluster up to the whole file, in steps of 7 bytes.
        for (size_t cut = clusters[0]; cut <= file.size(); cut += 7) {
            SCOPED_TRACE(cut);
            // upper_bound counts the block ends at or before the cut, so a block that ends exactly
            // at the cut is complete. Example: ends 400 and 900 with a cut at 900 give 2.
            const size_t complete = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
            for (int by_offset = 0; by_offset < 2; ++by_offset) {
                // The same cut, made once by truncating the bytes and once through max_offset over
                // the whole file; both must give the same packets.
                Demuxer d(by_offset ? file : Bytes(file.begin(), file.begin() + cut), by_offset ? int64_t(cut) : -1);
                ASSERT_EQ(d.status, 0);
                const std::vector<Packet> packets = ReadAll(d.ctx, &end);
                ASSERT_EQ(packets.size(), complete);
                EXPECT_TRUE(std::equal(packets.begin(), packets.end(), all.begin()));
                // Either the end or an error may stop a cut file, but only after every complete
                // block.
                EXPECT_LE(end, 0);
                nestegg_packet* p;
                // Whichever it was, a further call gives the same result.
                EXPECT_EQ(nestegg_read_packet(d.ctx, &p), end);
            }
        }
    }
}

// A block whose header is damaged ends the stream with an error after the
// blocks before it (a track number cannot start with a zero byte).
TEST(Nestegg, DamagedBlockEndsTheStreamAfterTheBlocksBeforeIt) {
    const Bytes vp8 = ReadFixture("vp8.webm");
    Demuxer whole(vp8);
    int end;
    const std::vector<Packet> all = ReadAll(whole.ctx, &end);
    const std::vector<size_t> ends = webm::BlockEnds(vp8);
    ASSERT_EQ(ends.size(), all.size());
    for (size_t k = 0; k < all.size(); ++k) {
        ASSERT_EQ(all[k].frames.size(), 1u);  // SimpleBlocks with no lacing: 4 header bytes
        Bytes bytes = vp8;
        // Frame end less the frame's size less 4 header bytes is where the block's track number
        // starts; a 0 there is not a valid EBML number.
        bytes[ends[k] - all[k].frames[0].size() - 4] = 0;
        Demuxer d(bytes);
        ASSERT_EQ(d.status, 0);
        const std::vector<Packet> packets = ReadAll(d.ctx, &end);
        // Exactly the k blocks before the damaged one come through.
        EXPECT_EQ(packets.size(), k);
        EXPECT_EQ(end, -1);
    }
}

// What the demuxer holds does not grow with the movie: each cluster is let
// go once its blocks are read. Peak heap (the counting operator new above)
// while a 500-picture movie and a 5,000-picture one play through.
TEST(Nestegg, MemoryDoesNotGrowWithTheMovie) {
    // One 4000-byte frame and 24 frames of 340 to 800 bytes, each filled by webm::Noise with its
    // own index as the second argument.
    std::vector<Bytes> frames = {webm::Noise(4000, 1)};
    for (uint32_t i = 2; i <= 25; ++i) frames.push_back(webm::Noise(300 + 20 * i, i));
    auto peak = [&](size_t pictures) {
        MemFile f(webm::Movie(webm::VideoTrack(1, "V_VP8", 64, 48), frames, pictures, 40, 25, 1000));
        // Measured after the file is built, so the movie's own bytes are left out of the peak.
        const size_t before = g_heap.now;
        g_heap.peak = before;
        EXPECT_EQ(PlayThrough(f.Io()), static_cast<long>(pictures));
        // Everything the play allocated is freed again.
        EXPECT_EQ(g_heap.now, before);
        return g_heap.peak - before;
    };
    const size_t short_movie = peak(500), long_movie = peak(5000);
    // The ten-times-longer movie may peak at most 1024 bytes above the short one.
    EXPECT_LE(long_movie, short_movie + 1024) << "short " << short_movie << ", long " << long_movie;
}

// Damaged files: every single-byte change of a small file is read to its
// end without a crash (the sanitizers watch the rest).
TEST(Nestegg, DamagedBytesNeverCrash) {
    const Bytes original = ReadFixture("with_audio.webm");
    for (size_t i = 0; i < original.size(); ++i) {
        Bytes bytes = original;
        // Odd bytes have every bit flipped, even bytes are XORed with 0x5A.
        bytes[i] ^= (i & 1) ? 0xFF : 0x5A;
        Demuxer d(bytes);
        // Files refused at init are skipped; only those it accepts are read.
        if (d.status != 0) continue;
        unsigned int count = 0;
        nestegg_track_count(d.ctx, &count);
        for (unsigned int t = 0; t < count; ++t) {
            nestegg_video_params params;
            nestegg_track_video_params(d.ctx, t, &params);
            nestegg_track_codec_id(d.ctx, t);
        }
        int end;
        ReadAll(d.ctx, &end);
        // Each accepted file must end with 0 or -1, and no call may crash.
        EXPECT_LE(end, 0);
    }
}

TEST(Nestegg, NullArgumentsAreRefused) {
    // Both a null context pointer and an io with no callbacks.
    EXPECT_EQ(nestegg_init(nullptr, nestegg_io{}, nullptr, -1), -1);
    uint64_t u64;
    unsigned int u;
    nestegg_video_params params;
    EXPECT_EQ(nestegg_duration(nullptr, &u64), -1);
    EXPECT_EQ(nestegg_track_count(nullptr, &u), -1);
    EXPECT_EQ(nestegg_track_type(nullptr, 0), -1);
    EXPECT_EQ(nestegg_track_video_params(nullptr, 0, &params), -1);
    nestegg_packet* p;
    EXPECT_EQ(nestegg_read_packet(nullptr, &p), -1);
    EXPECT_EQ(nestegg_packet_count(nullptr, &u), -1);
    // Freeing or destroying null does nothing.
    nestegg_free_packet(nullptr);
    nestegg_destroy(nullptr);
}

}  // namespace
