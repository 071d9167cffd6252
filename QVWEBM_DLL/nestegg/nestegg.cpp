// The nestegg demuxer functions over libwebm's mkvparser. mkvparser reads
// the file through IoReader, which knows only the nestegg_io callbacks and
// reads them forward, as a stream.
//
// The segment's Info and Tracks are read here with mkvparser's element
// primitives rather than by its Segment::ParseHeaders, which refuses a whole
// file for one track it dislikes (a PixelWidth of 0, say). The clusters are
// found here too, one after the other, and each is handed to an mkvparser
// Cluster of its own that walks its blocks and is deleted once they are
// read: the Segment's own cluster list would keep every cluster until the
// end, and its cluster loader passes over a cluster that the file's end
// cuts short, complete blocks and all.
#include "nestegg.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include <common/webmids.h>
#include <mkvparser/mkvparser.h>

namespace {

// mkvparser's view of the file: reads by offset, served from a window of
// the file that the callbacks fill front to back. mkvparser goes back and
// forth over the few bytes of the element it parses, and reads a block's
// frames after its header; the window keeps what lies between the point
// that the demuxer has released and the furthest byte read, plus some read
// ahead, so each byte passes through the callbacks once. Only a read before
// the released point, or far beyond the window, moves the stream with a
// seek. The file does not grow while it is read, so its length is measured
// once.
class IoReader : public mkvparser::IMkvReader {
public:
    explicit IoReader(const nestegg_io& io) : io_(io) {}

    // Measures the file by seeking to its end; false when that fails.
    bool Measure(int64_t max_offset) {
        if (io_.seek(0, 2, io_.userdata) != 0) return false;
        length_ = io_.tell(io_.userdata);
        stream_ = -1;
        if (length_ < 0) return false;
        if (max_offset >= 0 && max_offset < length_) length_ = max_offset;
        return true;
    }

    int Read(long long pos, long len, unsigned char* buf) override {
        if (pos < 0 || len < 0 || pos > length_ || len > length_ - pos) return -1;
        if (len == 0) return 0;
        if (pos < base_ || pos > End() + kReadThrough) Restart(pos);
        if (pos + len > End() && !Fill(pos + len)) return -1;
        memcpy(buf, window_.data() + first_ + (pos - base_), static_cast<size_t>(len));
        return 0;
    }

    int Length(long long* total, long long* available) override {
        if (total) *total = length_;
        if (available) *available = length_;
        return 0;
    }

    // The bytes before `pos` are not read again: the window lets them go.
    void Release(long long pos) {
        const long long n = std::min(pos, End()) - base_;
        if (n <= 0) return;
        first_ += static_cast<size_t>(n);
        base_ += n;
    }

private:
    // Read ahead of each request, so that mkvparser's many small reads
    // become few callback reads.
    static constexpr long long kReadAhead = 64 * 1024;
    // A gap up to this size is read through rather than sought over.
    static constexpr long long kReadThrough = 1024 * 1024;

    long long End() const { return base_ + static_cast<long long>(window_.size() - first_); }

    // An empty window at `pos`; the stream moves there at the next fill.
    void Restart(long long pos) {
        window_.clear();
        first_ = 0;
        base_ = pos;
    }

    // Reads on from the window's end up to `need` and some way beyond,
    // never past the length; false when the callbacks fail.
    bool Fill(long long need) {
        const long long target = std::min(length_, std::max(need, End() + kReadAhead));
        window_.erase(window_.begin(), window_.begin() + static_cast<ptrdiff_t>(first_));
        first_ = 0;
        const long long end = End();
        if (stream_ != end) {
            if (io_.seek(end, 0, io_.userdata) != 0) {
                stream_ = -1;
                return false;
            }
            stream_ = end;
        }
        const size_t kept = window_.size();
        const size_t more = static_cast<size_t>(target - end);
        try {
            // room for the next read ahead too, so the window settles at
            // the size it needs and stops moving
            const size_t room = kept + more + kReadAhead;
            if (room > window_.capacity()) window_.reserve((room + kReadAhead - 1) / kReadAhead * kReadAhead);
            window_.resize(kept + more);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (io_.read(window_.data() + kept, more, io_.userdata) != 1) {
            window_.resize(kept);
            stream_ = -1;
            return false;
        }
        stream_ = target;
        return true;
    }

    nestegg_io io_;
    long long length_ = -1;
    long long stream_ = -1;  // where the callbacks' stream stands; -1 when unknown
    std::vector<unsigned char> window_;  // the file from base_ on, after first_ released bytes
    size_t first_ = 0;
    long long base_ = 0;
};

// One TrackEntry as the file states it.
struct TrackEntry {
    long long number = 0;
    long long type = 0;
    std::string codec;
    long long width = -1;  // -1: not stated
    long long height = -1;
};

}  // namespace

struct nestegg {
    explicit nestegg(const nestegg_io& io) : reader(io) {}
    ~nestegg() {
        delete cluster;
        delete segment;
    }

    IoReader reader;
    mkvparser::Segment* segment = nullptr;
    long long segment_stop = 0;          // where the segment's children end, within the file
    long long timecode_scale = 1000000;  // nanoseconds per timecode unit
    double duration = -1;                // in timecode units; -1 when not stated
    std::vector<TrackEntry> tracks;      // in file order

    long long next_pos = 0;                        // the segment's next element after the cluster being read
    long clusters = 0;                             // clusters read so far
    mkvparser::Cluster* cluster = nullptr;         // the cluster being read; owned
    const mkvparser::BlockEntry* entry = nullptr;  // the last block delivered
    int read_status = 1;  // 0 after the last block, -1 after an error
};

struct nestegg_packet {
    unsigned int track;
    uint64_t tstamp;
    std::vector<size_t> ends;  // end offset of each frame in data
    std::vector<unsigned char> data;
};

// The header of the element at *pos: its ID and payload size (-1 when the
// size is left open); *pos moves to the payload. False when it cannot be
// read.
static bool ReadHeader(mkvparser::IMkvReader* reader, long long* pos, long long* id, long long* size) {
    long len;
    *id = mkvparser::ReadID(reader, *pos, len);
    if (*id < 0) return false;
    *pos += len;
    const long long value = mkvparser::ReadUInt(reader, *pos, len);
    if (value < 0) return false;
    *pos += len;
    *size = value == (1LL << (7 * len)) - 1 ? -1 : value;
    return true;
}

// Calls visit(id, payload position, payload size) for each element in
// [pos, stop); false on a malformed element or when visit returns false.
template <class Visit>
static bool ForEachElement(mkvparser::IMkvReader* reader, long long pos, long long stop, Visit visit) {
    while (pos < stop) {
        long long id, size;
        if (mkvparser::ParseElementHeader(reader, pos, stop, id, size) != 0 || size > stop - pos) return false;
        if (!visit(id, pos, size)) return false;
        pos += size;
    }
    return true;
}

// An unsigned integer element; false when malformed.
static bool ReadUint(mkvparser::IMkvReader* reader, long long pos, long long size, long long* value) {
    *value = mkvparser::UnserializeUInt(reader, pos, size);
    return *value >= 0;
}

static bool ParseInfo(nestegg* ctx, long long pos, long long stop) {
    return ForEachElement(&ctx->reader, pos, stop, [ctx](long long id, long long at, long long size) {
        if (id == libwebm::kMkvTimecodeScale) return ReadUint(&ctx->reader, at, size, &ctx->timecode_scale) &&
                                                     ctx->timecode_scale > 0;
        if (id == libwebm::kMkvDuration) {
            double d;
            if (mkvparser::UnserializeFloat(&ctx->reader, at, size, d) != 0) return false;
            ctx->duration = d >= 0 ? d : -1;  // NaN or negative: not usable
        }
        return true;
    });
}

static bool ParseTrackEntry(nestegg* ctx, long long pos, long long stop, TrackEntry* track) {
    mkvparser::IMkvReader* r = &ctx->reader;
    return ForEachElement(r, pos, stop, [&](long long id, long long at, long long size) {
        if (id == libwebm::kMkvTrackNumber) return ReadUint(r, at, size, &track->number);
        if (id == libwebm::kMkvTrackType) return ReadUint(r, at, size, &track->type);
        if (id == libwebm::kMkvCodecID) {
            char* codec = nullptr;
            if (mkvparser::UnserializeString(r, at, size, codec) != 0) return false;
            track->codec = codec ? codec : "";
            delete[] codec;
        }
        if (id == libwebm::kMkvVideo) {
            return ForEachElement(r, at, at + size, [&](long long vid, long long vat, long long vsize) {
                if (vid == libwebm::kMkvPixelWidth) return ReadUint(r, vat, vsize, &track->width);
                if (vid == libwebm::kMkvPixelHeight) return ReadUint(r, vat, vsize, &track->height);
                return true;
            });
        }
        return true;
    });
}

static bool ParseTracks(nestegg* ctx, long long pos, long long stop) {
    return ForEachElement(&ctx->reader, pos, stop, [ctx](long long id, long long at, long long size) {
        if (id != libwebm::kMkvTrackEntry) return true;
        TrackEntry track;
        if (!ParseTrackEntry(ctx, at, at + size, &track)) return false;
        ctx->tracks.push_back(track);
        return true;
    });
}

// Reads the segment's Info and Tracks, which come before its first cluster,
// and notes where the clusters begin.
static bool ParseSegmentHeaders(nestegg* ctx) {
    long long total, available;
    ctx->reader.Length(&total, &available);
    const mkvparser::Segment* segment = ctx->segment;
    // mkvparser gives a segment that runs past the end of the file no size
    const long long stop = segment->m_size >= 0 ? std::min(segment->m_start + segment->m_size, total) : total;
    bool info = false, tracks = false;
    long long pos = segment->m_start;
    while (pos < stop && !(info && tracks)) {
        long long at = pos, id, size;
        if (!ReadHeader(&ctx->reader, &at, &id, &size)) return false;
        if (id == libwebm::kMkvCluster) break;
        if (size < 0 || size > stop - at) return false;
        if (id == libwebm::kMkvInfo) {
            if (info || !ParseInfo(ctx, at, at + size)) return false;
            info = true;
        } else if (id == libwebm::kMkvTracks) {
            if (tracks || !ParseTracks(ctx, at, at + size)) return false;
            tracks = true;
        }
        pos = at + size;
    }
    ctx->segment_stop = stop;
    ctx->next_pos = pos;
    return info && tracks;
}

static const TrackEntry* TrackAt(nestegg* context, unsigned int track) {
    if (!context || track >= context->tracks.size()) return nullptr;
    return &context->tracks[track];
}

extern "C" int nestegg_init(nestegg** context, nestegg_io io, nestegg_log, int64_t max_offset) {
    if (!context) return -1;
    *context = nullptr;
    if (!io.read || !io.seek || !io.tell) return -1;

    nestegg* ctx = new (std::nothrow) nestegg(io);
    if (!ctx) return -1;
    long long pos = 0;
    mkvparser::EBMLHeader header;
    bool ok = false;
    try {
        ok = ctx->reader.Measure(max_offset) && header.Parse(&ctx->reader, pos) == 0 && header.m_docType &&
             (strcmp(header.m_docType, "webm") == 0 || strcmp(header.m_docType, "matroska") == 0) &&
             mkvparser::Segment::CreateInstance(&ctx->reader, pos, ctx->segment) == 0 && ctx->segment &&
             ParseSegmentHeaders(ctx);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        delete ctx;
        return -1;
    }
    *context = ctx;
    return 0;
}

extern "C" void nestegg_destroy(nestegg* context) { delete context; }

extern "C" int nestegg_duration(nestegg* context, uint64_t* duration) {
    if (!context || !duration || context->duration < 0) return -1;
    const double ns = context->duration * static_cast<double>(context->timecode_scale);
    if (!(ns < 18446744073709551616.0)) return -1;  // beyond 64 bits
    *duration = static_cast<uint64_t>(ns);
    return 0;
}

extern "C" int nestegg_track_count(nestegg* context, unsigned int* tracks) {
    if (!context || !tracks) return -1;
    *tracks = static_cast<unsigned int>(context->tracks.size());
    return 0;
}

extern "C" int nestegg_track_type(nestegg* context, unsigned int track) {
    const TrackEntry* t = TrackAt(context, track);
    if (!t) return -1;
    switch (t->type) {
        case mkvparser::Track::kVideo: return NESTEGG_TRACK_VIDEO;
        case mkvparser::Track::kAudio: return NESTEGG_TRACK_AUDIO;
        default: return NESTEGG_TRACK_UNKNOWN;
    }
}

extern "C" int nestegg_track_codec_id(nestegg* context, unsigned int track) {
    const TrackEntry* t = TrackAt(context, track);
    if (!t) return -1;
    static const struct {
        const char* id;
        int codec;
    } codecs[] = {{"V_VP8", NESTEGG_CODEC_VP8},
                  {"V_VP9", NESTEGG_CODEC_VP9},
                  {"V_AV1", NESTEGG_CODEC_AV1},
                  {"A_VORBIS", NESTEGG_CODEC_VORBIS},
                  {"A_OPUS", NESTEGG_CODEC_OPUS}};
    for (const auto& c : codecs)
        if (t->codec == c.id) return c.codec;
    return NESTEGG_CODEC_UNKNOWN;
}

extern "C" int nestegg_track_video_params(nestegg* context, unsigned int track, nestegg_video_params* params) {
    const TrackEntry* t = TrackAt(context, track);
    if (!t || !params || t->type != mkvparser::Track::kVideo) return -1;
    if (t->width < 0 || t->height < 0 || t->width > UINT_MAX || t->height > UINT_MAX) return -1;
    memset(params, 0, sizeof(*params));
    params->width = static_cast<unsigned int>(t->width);
    params->height = static_cast<unsigned int>(t->height);
    return 0;
}

// Whether the cluster whose payload starts at `pos` and ends at `stop` (-1
// when its size is left open) holds a block: 1 yes, 0 no with *end set to
// where the cluster ends, -1 when it cannot be read. mkvparser's Cluster
// needs a block to load.
static int ClusterHasBlocks(nestegg* ctx, long long pos, long long stop, long long* end) {
    const long long limit = stop >= 0 ? std::min(stop, ctx->segment_stop) : ctx->segment_stop;
    while (pos < limit) {
        long long at = pos, id, size;
        if (!ReadHeader(&ctx->reader, &at, &id, &size)) return -1;
        if (stop < 0 && (id == libwebm::kMkvCluster || id == libwebm::kMkvCues)) break;
        if (id == libwebm::kMkvSimpleBlock || id == libwebm::kMkvBlockGroup) return 1;
        if (size < 0) return -1;
        pos = at + size;
    }
    *end = stop >= 0 ? stop : std::min(pos, limit);
    return 0;
}

// Finds the segment's next cluster with a block and makes it the cluster
// being read: 1 found, 0 end of the segment, -1 error.
static int NextCluster(nestegg* ctx) {
    for (;;) {
        if (ctx->next_pos >= ctx->segment_stop) return 0;
        ctx->reader.Release(ctx->next_pos);
        long long pos = ctx->next_pos, id, size;
        if (!ReadHeader(&ctx->reader, &pos, &id, &size)) return -1;
        if (id != libwebm::kMkvCluster) {
            if (size < 0) return -1;  // only a cluster may leave its size open
            ctx->next_pos = pos + size;
            continue;
        }
        long long end;
        const int blocks = ClusterHasBlocks(ctx, pos, size < 0 ? -1 : pos + size, &end);
        if (blocks < 0) return -1;
        if (blocks == 0) {
            ctx->next_pos = end;
            continue;
        }
        ctx->cluster = mkvparser::Cluster::Create(ctx->segment, ctx->clusters++, ctx->next_pos - ctx->segment->m_start);
        return ctx->cluster ? 1 : -1;
    }
}

// The cluster being read is done: the segment goes on after it.
static bool EndCluster(nestegg* ctx) {
    const long long size = ctx->cluster->GetElementSize();
    const long long start = ctx->cluster->m_element_start;
    delete ctx->cluster;
    ctx->cluster = nullptr;
    ctx->entry = nullptr;
    if (size <= 0) return false;
    ctx->next_pos = start + size;
    return true;
}

// Moves to the next block entry of the segment: 1 found, 0 end, -1 error.
static int NextEntry(nestegg* ctx) {
    for (;;) {
        long status;
        if (!ctx->cluster) {
            const int found = NextCluster(ctx);
            if (found <= 0) return found;
            status = ctx->cluster->GetFirst(ctx->entry);
        } else {
            status = ctx->cluster->GetNext(ctx->entry, ctx->entry);
        }
        if (status < 0) return -1;
        if (ctx->entry) return 1;
        if (!EndCluster(ctx)) return -1;
    }
}

// Index of the first track with the given track number, or -1.
static long TrackIndex(nestegg* ctx, long long number) {
    for (size_t i = 0; i < ctx->tracks.size(); ++i)
        if (ctx->tracks[i].number == number) return static_cast<long>(i);
    return -1;
}

// A packet with all the frames of `block`, or null when memory or the read
// fails.
static nestegg_packet* ReadBlock(nestegg* ctx, const mkvparser::Block* block, unsigned int track) {
    // a time before the segment's start counts as its start
    const long long timecode = block->GetTimeCode(ctx->cluster);
    const uint64_t units = timecode > 0 ? static_cast<uint64_t>(timecode) : 0;
    const uint64_t scale = static_cast<uint64_t>(ctx->timecode_scale);
    if (units > UINT64_MAX / scale) return nullptr;
    nestegg_packet* p = new (std::nothrow) nestegg_packet();
    if (!p) return nullptr;
    p->track = track;
    p->tstamp = units * scale;
    const int frames = block->GetFrameCount();
    try {
        size_t total = 0;
        for (int i = 0; i < frames; ++i) {
            const size_t len = static_cast<size_t>(block->GetFrame(i).len);
            if (len > SIZE_MAX - total) throw std::bad_alloc();
            total += len;
            p->ends.push_back(total);
        }
        p->data.resize(total);
    } catch (const std::bad_alloc&) {
        delete p;
        return nullptr;
    }
    for (int i = 0; i < frames; ++i) {
        if (block->GetFrame(i).Read(&ctx->reader, p->data.data() + (i ? p->ends[i - 1] : 0)) != 0) {
            delete p;
            return nullptr;
        }
    }
    return p;
}

extern "C" int nestegg_read_packet(nestegg* context, nestegg_packet** packet) {
    if (!context || !packet) return -1;
    *packet = nullptr;
    while (context->read_status == 1) {
        const int found = NextEntry(context);
        if (found <= 0) {
            context->read_status = found;
            break;
        }
        const mkvparser::Block* block = context->entry->GetBlock();
        if (!block) continue;
        const long track = TrackIndex(context, block->GetTrackNumber());
        if (track >= 0) {
            *packet = ReadBlock(context, block, static_cast<unsigned int>(track));
            if (!*packet) {
                context->read_status = -1;
                break;
            }
        }
        context->reader.Release(block->m_start + block->m_size);  // the block is read
        if (*packet) return 1;
    }
    return context->read_status;
}

extern "C" void nestegg_free_packet(nestegg_packet* packet) { delete packet; }

extern "C" int nestegg_packet_track(nestegg_packet* packet, unsigned int* track) {
    if (!packet || !track) return -1;
    *track = packet->track;
    return 0;
}

extern "C" int nestegg_packet_tstamp(nestegg_packet* packet, uint64_t* tstamp) {
    if (!packet || !tstamp) return -1;
    *tstamp = packet->tstamp;
    return 0;
}

extern "C" int nestegg_packet_count(nestegg_packet* packet, unsigned int* count) {
    if (!packet || !count) return -1;
    *count = static_cast<unsigned int>(packet->ends.size());
    return 0;
}

extern "C" int nestegg_packet_data(nestegg_packet* packet, unsigned int item, unsigned char** data, size_t* length) {
    if (!packet || !data || !length || item >= packet->ends.size()) return -1;
    const size_t start = item == 0 ? 0 : packet->ends[item - 1];
    *data = packet->data.data() + start;
    *length = packet->ends[item] - start;
    return 0;
}
