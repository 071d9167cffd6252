// Builds small WebM files byte by byte for the tests: the layouts that the
// encoders and muxers at hand do not write (laced video blocks, missing or
// odd elements), and long movies made of a few frames; and finds where a
// file's blocks end.
#ifndef QVWEBM_WEBM_BUILDER_H
#define QVWEBM_WEBM_BUILDER_H

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace webm {

typedef std::vector<uint8_t> Bytes;

enum : uint32_t {
    kEbml = 0x1A45DFA3, kDocType = 0x4282, kDocTypeVersion = 0x4287, kDocTypeReadVersion = 0x4285,
    kSegment = 0x18538067, kInfo = 0x1549A966, kTimecodeScale = 0x2AD7B1, kDuration = 0x4489,
    kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83, kCodecId = 0x86,
    kVideo = 0xE0, kPixelWidth = 0xB0, kPixelHeight = 0xBA, kCluster = 0x1F43B675, kTimecode = 0xE7,
    kSimpleBlock = 0xA3, kBlockGroup = 0xA0, kCues = 0x1C53BB6B, kAudio = 0xE1, kSamplingFrequency = 0xB5,
    kChannels = 0x9F,
};

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Id(uint32_t id) {
    Bytes out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) != 0) out.push_back(static_cast<uint8_t>(id >> shift));
    return out;
}

// An element with an 8-byte size field.
inline Bytes Element(uint32_t id, const Bytes& payload) {
    Bytes out = Id(id);
    out.push_back(0x01);
    const uint64_t size = payload.size();
    for (int shift = 48; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline Bytes Uint(uint32_t id, uint64_t value) {
    Bytes payload;
    for (int shift = 56; shift >= 0; shift -= 8) payload.push_back(static_cast<uint8_t>(value >> shift));
    return Element(id, payload);
}

inline Bytes Str(uint32_t id, const std::string& s) { return Element(id, Bytes(s.begin(), s.end())); }

inline Bytes Float(uint32_t id, double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    Bytes payload;
    for (int shift = 56; shift >= 0; shift -= 8) payload.push_back(static_cast<uint8_t>(bits >> shift));
    return Element(id, payload);
}

inline Bytes Header(const std::string& doctype = "webm") {
    return Element(kEbml, Cat({Str(kDocType, doctype), Uint(kDocTypeVersion, 2), Uint(kDocTypeReadVersion, 2)}));
}

// Info with a 1 ms timecode scale, and a duration in ms when it is >= 0.
inline Bytes Info(double duration_ms) {
    Bytes info = Uint(kTimecodeScale, 1000000);
    if (duration_ms >= 0) info = Cat({info, Float(kDuration, duration_ms)});
    return Element(kInfo, info);
}

// A video track entry; a size of 0 leaves its element out.
inline Bytes VideoTrack(uint64_t number, const std::string& codec, uint64_t width, uint64_t height) {
    Bytes video;
    if (width) video = Cat({video, Uint(kPixelWidth, width)});
    if (height) video = Cat({video, Uint(kPixelHeight, height)});
    return Element(kTrackEntry, Cat({Uint(kTrackNumber, number), Uint(kTrackType, 1), Str(kCodecId, codec),
                                     Element(kVideo, video)}));
}

inline Bytes AudioTrack(uint64_t number, const std::string& codec) {
    return Element(kTrackEntry, Cat({Uint(kTrackNumber, number), Uint(kTrackType, 2), Str(kCodecId, codec),
                                     Element(kAudio, Cat({Float(kSamplingFrequency, 48000), Uint(kChannels, 1)}))}));
}

// A key-frame SimpleBlock of a track number below 128; several frames are
// Xiph-laced.
inline Bytes SimpleBlock(uint8_t track, int16_t timecode, const std::vector<Bytes>& frames) {
    Bytes b = {static_cast<uint8_t>(0x80 | track), static_cast<uint8_t>(timecode >> 8),
               static_cast<uint8_t>(timecode), static_cast<uint8_t>(frames.size() > 1 ? 0x82 : 0x80)};
    if (frames.size() > 1) {
        b.push_back(static_cast<uint8_t>(frames.size() - 1));
        for (size_t i = 0; i + 1 < frames.size(); ++i) {
            size_t n = frames[i].size();
            for (; n >= 255; n -= 255) b.push_back(255);
            b.push_back(static_cast<uint8_t>(n));
        }
    }
    for (const Bytes& f : frames) b.insert(b.end(), f.begin(), f.end());
    return Element(kSimpleBlock, b);
}

inline Bytes Cluster(uint64_t timecode, std::initializer_list<Bytes> blocks) {
    Bytes payload = Uint(kTimecode, timecode);
    for (const Bytes& b : blocks) payload = Cat({payload, b});
    return Element(kCluster, payload);
}

// A whole file: header, then a segment of the given children.
inline Bytes File(const std::vector<Bytes>& children, const std::string& doctype = "webm") {
    Bytes segment;
    for (const Bytes& c : children) segment.insert(segment.end(), c.begin(), c.end());
    return Cat({Header(doctype), Element(kSegment, segment)});
}

// A movie of `pictures` blocks of video track 1, `frame_ms` apart, whose
// frames cycle through `frames`, in clusters of `per_cluster` blocks, with a
// duration and, after the clusters, `cues` bytes standing for an index.
inline Bytes Movie(const Bytes& track, const std::vector<Bytes>& frames, size_t pictures, int frame_ms,
                   size_t per_cluster, size_t cues = 0) {
    std::vector<Bytes> children = {Info(static_cast<double>(pictures) * frame_ms), Element(kTracks, track)};
    for (size_t first = 0; first < pictures; first += per_cluster) {
        Bytes payload = Uint(kTimecode, first * frame_ms);
        for (size_t i = first; i < pictures && i < first + per_cluster; ++i) {
            const int16_t timecode = static_cast<int16_t>((i - first) * frame_ms);
            const Bytes block = SimpleBlock(1, timecode, {frames[i % frames.size()]});
            payload.insert(payload.end(), block.begin(), block.end());
        }
        children.push_back(Element(kCluster, payload));
    }
    if (cues) children.push_back(Element(kCues, Bytes(cues, 0xBB)));
    return File(children);
}

// `size` bytes of noise, standing for a compressed frame.
inline Bytes Noise(size_t size, uint32_t seed) {
    Bytes out(size);
    for (uint8_t& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

// Where each block element (SimpleBlock or BlockGroup) of a file ends, in
// file order: a walk over the segment's children and the children of its
// clusters, whose size may be left open.
inline std::vector<size_t> BlockEnds(const Bytes& file) {
    // The element header at `pos`: ID, payload position and size (-1: open).
    auto header = [&file](size_t pos, uint32_t* id, size_t* payload, int64_t* size) {
        auto number = [&](bool is_id, uint64_t* value, bool* all_ones) {
            if (pos >= file.size() || file[pos] == 0) return false;
            size_t len = 1;
            while (!(file[pos] & (0x80 >> (len - 1)))) ++len;
            if (pos + len > file.size()) return false;
            uint64_t v = is_id ? file[pos] : file[pos] & (0xFFu >> len);
            *all_ones = v == (0xFFu >> len);
            for (size_t i = 1; i < len; ++i) {
                *all_ones = *all_ones && file[pos + i] == 0xFF;
                v = v << 8 | file[pos + i];
            }
            pos += len;
            *value = v;
            return true;
        };
        uint64_t i, s;
        bool ones;
        if (!number(true, &i, &ones) || !number(false, &s, &ones)) return false;
        *id = static_cast<uint32_t>(i);
        *payload = pos;
        *size = ones ? -1 : static_cast<int64_t>(s);
        return true;
    };
    std::vector<size_t> ends;
    uint32_t id;
    size_t payload;
    int64_t size;
    if (!header(0, &id, &payload, &size) || !header(payload + size, &id, &payload, &size)) return ends;
    size_t pos = payload;  // the segment's first child
    while (pos < file.size() && header(pos, &id, &payload, &size)) {
        if (id != kCluster) {
            pos = payload + static_cast<size_t>(size);
            continue;
        }
        const size_t stop = size < 0 ? file.size() : payload + static_cast<size_t>(size);
        for (pos = payload; pos < stop && header(pos, &id, &payload, &size);) {
            if (id == kCluster || id == kCues) break;  // the end of a cluster of open size
            pos = payload + static_cast<size_t>(size);
            if (id == kSimpleBlock || id == kBlockGroup) ends.push_back(pos);
        }
    }
    return ends;
}

}  // namespace webm

#endif
