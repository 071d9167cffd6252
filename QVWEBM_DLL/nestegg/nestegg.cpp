// The nestegg demuxer functions over libwebm's mkvparser. mkvparser reads
// the file through IoReader, which knows only the nestegg_io callbacks.
#include "nestegg.h"

#include <string.h>

#include <new>
#include <vector>

#include <mkvparser/mkvparser.h>

namespace {

// mkvparser's view of the file: random access by offset over the
// callbacks. The file does not grow while it is read, so its length is
// measured once.
class IoReader : public mkvparser::IMkvReader {
public:
    explicit IoReader(const nestegg_io& io) : io_(io) {}

    // Measures the file by seeking to its end; false when that fails.
    bool Measure(int64_t max_offset) {
        if (io_.seek(0, 2, io_.userdata) != 0) return false;
        length_ = io_.tell(io_.userdata);
        position_ = -1;
        if (length_ < 0) return false;
        if (max_offset >= 0 && max_offset < length_) length_ = max_offset;
        return true;
    }

    int Read(long long pos, long len, unsigned char* buf) override {
        if (pos < 0 || len < 0 || pos > length_ || len > length_ - pos) return -1;
        if (len == 0) return 0;
        if (pos != position_) {
            if (io_.seek(pos, 0, io_.userdata) != 0) {
                position_ = -1;
                return -1;
            }
        }
        if (io_.read(buf, static_cast<size_t>(len), io_.userdata) != 1) {
            position_ = -1;
            return -1;
        }
        position_ = pos + len;
        return 0;
    }

    int Length(long long* total, long long* available) override {
        if (total) *total = length_;
        if (available) *available = length_;
        return 0;
    }

private:
    nestegg_io io_;
    long long length_ = -1;
    long long position_ = -1;  // where the next read starts; -1 when unknown
};

}  // namespace

struct nestegg {
    explicit nestegg(const nestegg_io& io) : reader(io) {}
    ~nestegg() { delete segment; }

    IoReader reader;
    mkvparser::Segment* segment = nullptr;
    const mkvparser::Cluster* cluster = nullptr;  // the cluster being read
    const mkvparser::BlockEntry* entry = nullptr;  // the last block delivered
    int read_status = 1;  // 0 after the last block, -1 after an error
};

struct nestegg_packet {
    unsigned int track;
    uint64_t tstamp;
    std::vector<size_t> ends;  // end offset of each frame in data
    std::vector<unsigned char> data;
};

static const mkvparser::Track* TrackAt(nestegg* context, unsigned int track) {
    if (!context) return nullptr;
    const mkvparser::Tracks* tracks = context->segment->GetTracks();
    if (track >= tracks->GetTracksCount()) return nullptr;
    return tracks->GetTrackByIndex(track);
}

extern "C" int nestegg_init(nestegg** context, nestegg_io io, nestegg_log, int64_t max_offset) {
    if (!context) return -1;
    *context = nullptr;
    if (!io.read || !io.seek || !io.tell) return -1;

    nestegg* ctx = new (std::nothrow) nestegg(io);
    if (!ctx) return -1;
    long long pos = 0;
    mkvparser::EBMLHeader header;
    bool ok = ctx->reader.Measure(max_offset) && header.Parse(&ctx->reader, pos) == 0 && header.m_docType &&
              (strcmp(header.m_docType, "webm") == 0 || strcmp(header.m_docType, "matroska") == 0) &&
              mkvparser::Segment::CreateInstance(&ctx->reader, pos, ctx->segment) == 0 &&
              ctx->segment->ParseHeaders() == 0 && ctx->segment->GetInfo() && ctx->segment->GetTracks();
    if (!ok) {
        delete ctx;
        return -1;
    }
    *context = ctx;
    return 0;
}

extern "C" void nestegg_destroy(nestegg* context) { delete context; }

extern "C" int nestegg_duration(nestegg* context, uint64_t* duration) {
    if (!context || !duration) return -1;
    const long long ns = context->segment->GetInfo()->GetDuration();
    if (ns < 0) return -1;
    *duration = static_cast<uint64_t>(ns);
    return 0;
}

extern "C" int nestegg_track_count(nestegg* context, unsigned int* tracks) {
    if (!context || !tracks) return -1;
    *tracks = static_cast<unsigned int>(context->segment->GetTracks()->GetTracksCount());
    return 0;
}

extern "C" int nestegg_track_type(nestegg* context, unsigned int track) {
    const mkvparser::Track* t = TrackAt(context, track);
    if (!t) return -1;
    switch (t->GetType()) {
        case mkvparser::Track::kVideo: return NESTEGG_TRACK_VIDEO;
        case mkvparser::Track::kAudio: return NESTEGG_TRACK_AUDIO;
        default: return NESTEGG_TRACK_UNKNOWN;
    }
}

extern "C" int nestegg_track_codec_id(nestegg* context, unsigned int track) {
    const mkvparser::Track* t = TrackAt(context, track);
    if (!t) return -1;
    static const struct {
        const char* id;
        int codec;
    } codecs[] = {{"V_VP8", NESTEGG_CODEC_VP8},
                  {"V_VP9", NESTEGG_CODEC_VP9},
                  {"V_AV1", NESTEGG_CODEC_AV1},
                  {"A_VORBIS", NESTEGG_CODEC_VORBIS},
                  {"A_OPUS", NESTEGG_CODEC_OPUS}};
    const char* id = t->GetCodecId();
    for (const auto& c : codecs)
        if (id && strcmp(id, c.id) == 0) return c.codec;
    return NESTEGG_CODEC_UNKNOWN;
}

extern "C" int nestegg_track_video_params(nestegg* context, unsigned int track, nestegg_video_params* params) {
    const mkvparser::Track* t = TrackAt(context, track);
    if (!t || !params || t->GetType() != mkvparser::Track::kVideo) return -1;
    const auto* video = static_cast<const mkvparser::VideoTrack*>(t);
    // mkvparser refuses a stated size of 0, so 0 here means "not stated"
    const long long width = video->GetWidth();
    const long long height = video->GetHeight();
    if (width <= 0 || height <= 0 || width > UINT_MAX || height > UINT_MAX) return -1;
    memset(params, 0, sizeof(*params));
    params->width = static_cast<unsigned int>(width);
    params->height = static_cast<unsigned int>(height);
    return 0;
}

// Moves to the next block entry of the segment: 1 found, 0 end, -1 error.
static int NextEntry(nestegg* ctx) {
    for (;;) {
        long status;
        if (!ctx->cluster) {
            long long pos;
            long len;
            status = ctx->segment->LoadCluster(pos, len);
            if (status < 0) return -1;
            if (status > 0) return 0;
            ctx->cluster = ctx->segment->GetLast();
            if (!ctx->cluster || ctx->cluster->EOS()) return -1;
            status = ctx->cluster->GetFirst(ctx->entry);
        } else {
            status = ctx->cluster->GetNext(ctx->entry, ctx->entry);
        }
        if (status < 0) return -1;
        if (ctx->entry) return 1;
        ctx->cluster = nullptr;  // this cluster is done
    }
}

// Index of the track with the given track number, or -1.
static long TrackIndex(nestegg* ctx, long long number) {
    const mkvparser::Tracks* tracks = ctx->segment->GetTracks();
    const unsigned long count = tracks->GetTracksCount();
    for (unsigned long i = 0; i < count; ++i)
        if (tracks->GetTrackByIndex(i)->GetNumber() == number) return static_cast<long>(i);
    return -1;
}

// A packet with all the frames of `block`, or null when memory or the read
// fails.
static nestegg_packet* ReadBlock(nestegg* ctx, const mkvparser::Block* block, unsigned int track) {
    nestegg_packet* p = new (std::nothrow) nestegg_packet();
    if (!p) return nullptr;
    const long long time = block->GetTime(ctx->cluster);
    p->track = track;
    p->tstamp = time > 0 ? static_cast<uint64_t>(time) : 0;
    const int frames = block->GetFrameCount();
    try {
        size_t total = 0;
        for (int i = 0; i < frames; ++i) {
            total += static_cast<size_t>(block->GetFrame(i).len);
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
        const long track = block ? TrackIndex(context, block->GetTrackNumber()) : -1;
        if (track < 0) continue;
        *packet = ReadBlock(context, block, static_cast<unsigned int>(track));
        if (*packet) return 1;
        context->read_status = -1;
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
