// QVOPS: streams an Ogg Opus file image that the host holds in memory into
// the host's sound buffers. All state lives in the host's SoundStreamRecord;
// the plug-in keeps nothing of its own between calls.
#include <string.h>

#include "qvops_internal.h"

namespace {

const int32_t kReadBytes = 4096;  // the most one read may write

// Two's-complement products and sums, as 32-bit x86 code computes them:
// values the host puts in the record must not make the arithmetic undefined.
int64_t Mul64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b); }
int64_t Add64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }
int32_t Add32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }

// Milliseconds to output bytes on the stream's timeline.
int64_t MsToBytes(const SoundStreamRecord* rec, int64_t ms) { return Mul64(rec->bytes_per_second, ms) / 1000; }

void Opus_Release(SoundStreamRecord* rec) {
    if (rec->decoder) {
        op_free(rec->decoder);
        rec->decoder = nullptr;
    }
}

// Frees the decoder after a failed open and returns the open's code.
int32_t Opus_FailOpen(SoundStreamRecord* rec, int32_t code) {
    Opus_Release(rec);
    return code;
}

}  // namespace

// ---- memory source over the record's file image ----

const OpusFileCallbacks MemStreamCallbacks = {Mem_Read, Mem_Seek, Mem_Tell, Mem_Close};

int Mem_Read(void* stream, unsigned char* dest, int count) {
    SoundStreamRecord* rec = static_cast<SoundStreamRecord*>(stream);
    if (count <= 0) return 0;
    if (rec->source_position >= rec->source_size) return 0;
    const int32_t left = rec->source_size - rec->source_position;
    if (count >= left) count = left;
    memcpy(dest, rec->source_data + rec->source_position, (size_t)count);
    rec->source_position += count;
    return count;
}

int Mem_Seek(void* stream, opus_int64 offset, int whence) {
    SoundStreamRecord* rec = static_cast<SoundStreamRecord*>(stream);
    int64_t base;
    switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = rec->source_position; break;
        case SEEK_END: base = rec->source_size; break;
        default: return -1;
    }
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target)) return -1;
    if (target < 0 || target > INT32_MAX) return -1;
    rec->source_position = (int32_t)target;
    return 0;
}

opus_int64 Mem_Tell(void* stream) { return static_cast<SoundStreamRecord*>(stream)->source_position; }

int Mem_Close(void*) { return 0; }

// ---- repositioning ----

int32_t Opus_SeekMs(SoundStreamRecord* rec, int32_t ms, OggOpusFile* decoder) {
    if ((int64_t)ms >= rec->duration_ms) ms = Add32((int32_t)(uint32_t)rec->duration_ms, -10);
    if (ms < 0) {
        // A time before the start becomes leading silence, in whole frames.
        const int64_t block = rec->format.nBlockAlign;
        rec->pending_silence_bytes = Add64(rec->pending_silence_bytes, MsToBytes(rec, -(int64_t)ms));
        if (block != 0) rec->pending_silence_bytes -= rec->pending_silence_bytes % block;
    }
    rec->byte_position = (int32_t)MsToBytes(rec, ms);
    const int64_t samples = (int64_t)(ms > 0 ? ms : 0) * 48000 / 1000;
    if (op_pcm_seek(decoder, samples) != 0) return QVOPS_ERR_SEEK;
    rec->sample_position = (int32_t)op_pcm_tell(decoder);
    return 0;
}

// ---- buffer fill ----

int32_t Opus_FillBuffer(OggOpusFile* decoder, SoundStreamRecord* rec) {
    uint8_t* const out = rec->output_buffer;
    const int32_t half = (int32_t)(rec->output_buffer_size >> 1);
    int32_t filled = rec->carry_bytes;
    memcpy(out, rec->carry_buffer, (size_t)rec->carry_bytes);
    int32_t added = 0;
    bool looped = false;

    while (filled < half) {
        if (rec->pending_silence_bytes > 0) {
            const int32_t n = (int32_t)(rec->pending_silence_bytes < half - filled ? rec->pending_silence_bytes
                                                                                    : half - filled);
            memset(out + filled, 0, (size_t)n);
            rec->pending_silence_bytes -= n;
            filled += n;
            added += n;
            continue;
        }

        // Never read past the byte limit of the loop end.
        int32_t budget = kReadBytes;
        const int64_t limit = MsToBytes(rec, rec->loop_end_ms);
        const int32_t current = Add32(rec->byte_position, added);
        if ((int64_t)Add32(current, kReadBytes) >= limit) {
            // What is left up to the limit, at most 4096 bytes here. Worked
            // out in 32 bits, a loop end far below the position would wrap
            // it into a large positive budget and let the read run past the
            // host's buffer.
            const int64_t room = limit - current;
            budget = room <= 0 ? 0 : room < kReadBytes ? (int32_t)room : kReadBytes;
            const int32_t block = rec->format.nBlockAlign;
            if (block != 0) budget -= budget % block;
        }

        const int frames = op_read(decoder, reinterpret_cast<opus_int16*>(out + filled), budget / 2, nullptr);
        if (frames > 0) {
            const int32_t bytes = rec->format.nChannels * frames * 2;
            filled += bytes;
            added += bytes;
            continue;
        }
        if (frames < 0) {
            // The host's buffer goes back to the process heap; the host gives
            // the record a new one before it decodes again.
            if (rec->output_buffer) ProcessHeap_Free(rec->output_buffer);
            rec->output_buffer = nullptr;
            if (frames == OP_HOLE) return QVOPS_ERR_HOLE;
            if (frames == OP_EBADLINK) return QVOPS_ERR_BAD_LINK;
            return frames;
        }

        // The section has ended: loop back, or close the half with silence.
        // A loop that brought nothing since the last loop-back ends playing.
        const bool last_play = (looped && added == 0) || rec->loop_count == 1 || rec->loop_count < 0;
        if (last_play) {
            memset(out + filled, 0, (size_t)(half - filled));
            filled = half;
            break;
        }
        rec->loop_count = rec->loop_count - 1 < 0 ? 0 : rec->loop_count - 1;
        rec->last_loop_end_ms = rec->loop_end_ms;
        rec->last_loop_start_ms = rec->loop_start_ms;
        if (rec->loop_start_ms >= rec->loop_end_ms) rec->loop_start_ms = 0;
        if (Opus_SeekMs(rec, rec->loop_start_ms, decoder) != 0) return QVOPS_ERR_SEEK;
        added = 0;
        looped = true;
    }

    rec->byte_position = Add32(rec->byte_position, added);
    rec->sample_position = (int32_t)op_pcm_tell(decoder);
    rec->carry_bytes = filled - half;
    if (rec->carry_bytes > 0) memcpy(rec->carry_buffer, out + half, (size_t)rec->carry_bytes);
    return filled;
}

// ---- exports ----

QV_EXPORT int32_t WINAPI QVOPS_DLLVER(int32_t query) { return query == 0 ? PLUGIN_VERSION : 0; }

QV_EXPORT int32_t WINAPI QVOPS_OPEN(SoundStreamRecord* rec) {
    Opus_Release(rec);
    rec->source_position = 0;  // the decoder checks that nothing was consumed

    int error = 0;
    rec->decoder = op_open_callbacks(rec, &MemStreamCallbacks, nullptr, 0, &error);
    if (error != 0 || !rec->decoder) return Opus_FailOpen(rec, QVOPS_ERR_OPEN_FAILED);
    if (!op_seekable(rec->decoder)) return Opus_FailOpen(rec, QVOPS_ERR_NOT_SEEKABLE);
    if (op_link_count(rec->decoder) != 1) return Opus_FailOpen(rec, QVOPS_ERR_LINK_COUNT);
    const OpusHead* head = op_head(rec->decoder, -1);
    if (!head) return Opus_FailOpen(rec, QVOPS_ERR_NO_HEAD);
    const int64_t total = op_pcm_total(rec->decoder, -1);
    if (total < 0) return Opus_FailOpen(rec, QVOPS_ERR_NO_LENGTH);

    rec->duration_ms = Mul64(total, 1000) / 48000;
    rec->loop_end_ms = (int32_t)(uint32_t)rec->duration_ms;
    rec->open_state = 2;
    rec->format.nChannels = (uint16_t)head->channel_count;
    rec->format.nSamplesPerSec = 48000;
    rec->format.nAvgBytesPerSec = (uint32_t)head->channel_count * 96000u;
    rec->format.nBlockAlign = (uint16_t)(head->channel_count * 2);
    rec->format.wBitsPerSample = 16;
    rec->sample_position = 0;
    rec->byte_position = 0;
    rec->carry_bytes = 0;
    return 0;
}

QV_EXPORT int32_t WINAPI QVOPS_DECODE(SoundStreamRecord* rec) {
    // Nothing open, or no output buffer since a read error handed it back.
    if (!rec->decoder || !rec->output_buffer) return QVOPS_ERR_NOT_OPEN;
    const int32_t result = Opus_FillBuffer(rec->decoder, rec);
    return result >= 0 ? 0 : result;
}

QV_EXPORT int32_t WINAPI QVOPS_SETPOS(SoundStreamRecord* rec, int32_t ms) {
    // A failed seek shows in the next decode, not here.
    if (rec->decoder) Opus_SeekMs(rec, ms, rec->decoder);
    return 0;
}

QV_EXPORT int32_t WINAPI QVOPS_RELEASE(SoundStreamRecord* rec) {
    Opus_Release(rec);
    return 0;
}
