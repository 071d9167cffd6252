// QVOPS as a host drives it: open the input's media as the file image, then
// fills, seeks, loop settings and buffer sizes from the input's tail.
//
// Tail, read backwards from the last byte: the number of actions (0-16), the
// output buffer size, the loop count, the loop start, the silence set before
// the open, then each action as a kind byte and a 32-bit argument.
#ifndef QV_FUZZ_QVOPS_DRIVER_H
#define QV_FUZZ_QVOPS_DRIVER_H

#include <stddef.h>

#include "fuzz_support.h"
#include "qvops.h"

namespace qvfuzz {

struct QvopsApi {
    QVOPS_OPEN_FN open;
    QVOPS_DECODE_FN decode;
    QVOPS_SETPOS_FN setpos;
    QVOPS_RELEASE_FN release;
    GuardedBuffer::AllocFn heap_alloc;  // the process heap, where the plug-in frees
    GuardedBuffer::FreeFn heap_free;
};

namespace qvops_detail {

const uint8_t kHostByte = 0x5A;  // fills every record byte the plug-in does not own
const uint32_t kMaxBufferSize = 16384;
const int kMaxFills = 64;

// Bytes of the record that the plug-in may write.
inline std::vector<bool> PluginBytes() {
    struct Field { size_t offset, size; };
    static const Field fields[] = {
#define QV_FIELD(f) {offsetof(SoundStreamRecord, f), sizeof(SoundStreamRecord::f)}
        QV_FIELD(open_state), QV_FIELD(loop_count), QV_FIELD(duration_ms), QV_FIELD(loop_start_ms),
        QV_FIELD(loop_end_ms), QV_FIELD(last_loop_start_ms), QV_FIELD(last_loop_end_ms),
        QV_FIELD(output_buffer), QV_FIELD(byte_position), QV_FIELD(sample_position), QV_FIELD(carry_bytes),
        QV_FIELD(pending_silence_bytes), QV_FIELD(source_position), QV_FIELD(decoder),
#undef QV_FIELD
        {offsetof(SoundStreamRecord, format.nChannels), 2},
        {offsetof(SoundStreamRecord, format.nSamplesPerSec), 4},
        {offsetof(SoundStreamRecord, format.nAvgBytesPerSec), 4},
        {offsetof(SoundStreamRecord, format.nBlockAlign), 2},
        {offsetof(SoundStreamRecord, format.wBitsPerSample), 2},
    };
    std::vector<bool> mask(sizeof(SoundStreamRecord), false);
    for (const Field& f : fields)
        for (size_t i = 0; i < f.size; ++i) mask[f.offset + i] = true;
    return mask;
}

// The host's record and buffers around one stream.
class Host {
public:
    Host(const QvopsApi& api, const Media& media)
        : api_(api), output_(api.heap_alloc, api.heap_free), carry_(malloc, free), mask_(PluginBytes()) {
        rec = static_cast<SoundStreamRecord*>(malloc(sizeof(SoundStreamRecord)));
        memset(rec, kHostByte, sizeof *rec);
        rec->source_data = media.data();
        rec->source_size = (int32_t)media.size();
        rec->decoder = nullptr;
        rec->output_buffer = nullptr;
        rec->carry_buffer = carry_.Allocate(4096);
        rec->output_buffer_size = 0;
        rec->bytes_per_second = 0;
        rec->format.wFormatTag = 1;
        rec->format.cbSize = 0;
    }
    ~Host() {
        api_.release(rec);
        free(rec);
    }

    void Check() const {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(rec);
        for (size_t i = 0; i < sizeof *rec; ++i) {
            if (mask_[i]) continue;
            const uint8_t* host_field = reinterpret_cast<const uint8_t*>(&saved_);
            QV_FUZZ_CHECK(bytes[i] == host_field[i]);  // a byte of the host's changed
        }
        QV_FUZZ_CHECK(output_.Intact());
        QV_FUZZ_CHECK(carry_.Intact());
    }
    void Save() { saved_ = *rec; }

    void Open() {
        Save();
        const int32_t r = api_.open(rec);
        Check();
        QV_FUZZ_CHECK(r == 0 || r == QVOPS_ERR_OPEN_FAILED || r == QVOPS_ERR_NOT_SEEKABLE ||
                      r == QVOPS_ERR_LINK_COUNT || r == QVOPS_ERR_NO_HEAD || r == QVOPS_ERR_NO_LENGTH);
        QV_FUZZ_CHECK((r == 0) == (rec->decoder != nullptr));
        if (r == 0) {
            QV_FUZZ_CHECK(rec->format.nBlockAlign == rec->format.nChannels * 2);
            rec->bytes_per_second = rec->format.nAvgBytesPerSec;  // as the host does
        }
    }

    void SetBufferSize(uint32_t size) {
        rec->output_buffer_size = size;
        GiveBuffer();
    }
    void GiveBuffer() { rec->output_buffer = output_.Allocate((rec->output_buffer_size >> 1) + 4096); }

    void Decode() {
        if (!rec->output_buffer) GiveBuffer();  // a read error took the last one
        Save();
        const int32_t r = api_.decode(rec);
        if (!rec->output_buffer) output_.Disown();  // back on the process heap
        Check();
        // Any other negative result passes on what the decoder's read
        // returned (opusfile's codes, but on damaged data also a negated
        // sample count), with the output buffer handed back.
        const bool read_error = r < 0 && r != QVOPS_ERR_SEEK && !(r == QVOPS_ERR_NOT_OPEN && !rec->decoder);
        QV_FUZZ_CHECK(read_error == (rec->output_buffer == nullptr));
        if (r == 0) QV_FUZZ_CHECK(rec->carry_bytes >= 0 && rec->carry_bytes < 4096);
    }

    void SetPos(int32_t ms) {
        Save();
        QV_FUZZ_CHECK(api_.setpos(rec, ms) == 0);
        Check();
    }

    void Release() {
        Save();
        QV_FUZZ_CHECK(api_.release(rec) == 0);
        Check();
        QV_FUZZ_CHECK(rec->decoder == nullptr);
    }

    SoundStreamRecord* rec;

private:
    const QvopsApi& api_;
    GuardedBuffer output_;
    GuardedBuffer carry_;
    std::vector<bool> mask_;
    SoundStreamRecord saved_;
};

}  // namespace qvops_detail

inline void DriveQvops(const QvopsApi& api, const uint8_t* data, size_t size) {
    using namespace qvops_detail;
    TailReader tail(data, size);
    const unsigned actions = tail.U8() % 17;
    const uint32_t buffer_size = tail.U16() % (kMaxBufferSize + 1);
    const int32_t loop_count = (int8_t)tail.U8();
    const int32_t loop_start = (int16_t)tail.U16();
    const int64_t silence = tail.U16();
    struct Action { uint8_t kind; uint32_t arg; };
    std::vector<Action> script;
    for (unsigned i = 0; i < actions; ++i) {
        const uint8_t kind = tail.U8();
        script.push_back({kind, tail.U32()});
    }
    const Media media(tail.Rest());

    Host host(api, media);
    SoundStreamRecord* rec = host.rec;
    rec->loop_count = loop_count;
    rec->loop_start_ms = loop_start;
    rec->pending_silence_bytes = silence;
    host.Open();
    host.SetBufferSize(buffer_size);

    int fills = 0;
    for (const Action& a : script) {
        const int32_t duration = (int32_t)rec->duration_ms;
        switch (a.kind % 8) {
            case 0:  // play a few halves
                for (uint32_t n = 1 + a.arg % 8; n-- && fills < kMaxFills; ++fills) host.Decode();
                break;
            case 1: host.SetPos((int32_t)a.arg); break;
            case 2: host.SetPos(duration + (int16_t)a.arg); break;  // around the end
            case 3: host.SetPos(-(int32_t)(a.arg % 3000)); break;    // into leading silence
            case 4:
                rec->loop_count = (int8_t)a.arg;
                rec->loop_start_ms = (a.arg & 0x80000000u) ? (int32_t)(a.arg << 1) : (int16_t)(a.arg >> 8);
                break;
            case 5:
                rec->loop_end_ms = (a.arg & 0x80000000u) ? (int32_t)(a.arg << 1)
                                                         : (int32_t)(a.arg % ((uint32_t)duration + 1000u + 1u)) - 500;
                break;
            case 6: host.SetBufferSize(a.arg % (kMaxBufferSize + 1)); break;
            case 7:
                if (a.arg & 1) host.Release();
                else host.Open();
                break;
        }
    }
    // One last fill through whatever state the script left.
    if (fills < kMaxFills) host.Decode();
    host.Release();
}

}  // namespace qvfuzz

#endif
