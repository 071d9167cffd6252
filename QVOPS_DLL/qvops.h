// QVOPS: Ogg Opus audio from memory into the host's sound buffers.
#ifndef QVOPS_H
#define QVOPS_H

#include <stddef.h>
#include <stdint.h>

#include "qvcommon.h"

#ifdef _WIN32
#include <mmsystem.h>
#else
#pragma pack(push, 1)
// Without the Windows header, this packed struct keeps the 18-byte layout the record expects at
// 0x1B8; QVOPS_OPEN never writes wFormatTag or cbSize.
typedef struct {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    // QVOPS_OPEN sets it to channels times 96000 (48000 frames of 16-bit samples), e.g. 192000 for
    // stereo.
    uint32_t nAvgBytesPerSec;
    // Channels times 2; read budgets and silence are rounded down to multiples of it, and 0 skips
    // that rounding.
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
} WAVEFORMATEX;
#pragma pack(pop)
#endif

struct OggOpusFile;

// The host's record of one sound stream. Its layout is fixed by byte
// offsets; the reserved bytes belong to the host and are never touched.
#pragma pack(push, 1)
struct SoundStreamRecord {
    uint8_t host_reserved0[0x107];
    uint8_t open_state;               // 0x107
    uint8_t host_reserved1[0x0C];
    // 1 or negative: play once; 0: loop without end; n above 1: n plays in all, counted down by
    // one at each loop-back until it reaches 1.
    int32_t loop_count;               // 0x114
    uint8_t host_reserved2[0x08];
    // Total samples times 1000 / 48000, e.g. 96000 samples give 2000 ms; seeks at or past it go to
    // 10 ms before it.
    int64_t duration_ms;              // 0x120
    uint8_t host_reserved3[0x04];
    // Where each loop-back seeks; when not below loop_end_ms it becomes 0 first, and a negative
    // value owes leading silence.
    int32_t loop_start_ms;            // 0x12C
    uint8_t host_reserved4[0x04];
    // The open sets it to the duration; fills stop reading at bytes_per_second * loop_end_ms /
    // 1000 on the byte timeline.
    int32_t loop_end_ms;              // 0x134
    int32_t last_loop_start_ms;       // 0x138
    int32_t last_loop_end_ms;         // 0x13C
    uint8_t host_reserved5[0x28];
    const uint8_t* source_data;       // 0x168
    // A fill may write up to 4095 bytes past the half, so the host gives half + 4096 bytes; a
    // failed read frees it and nulls it, and decoding refuses a null buffer.
    uint8_t* output_buffer;           // 0x16C
    uint8_t* carry_buffer;            // 0x170
    uint8_t host_reserved6[0x08];
    // Output timeline in bytes, silence included; negative after a seek before the start, e.g.
    // -96000 for -500 ms in stereo.
    int32_t byte_position;            // 0x17C
    uint8_t host_reserved7[0x04];
    int32_t sample_position;          // 0x184
    // Bytes decoded past the half, kept in carry_buffer and copied to the front of the next fill;
    // under 4096.
    int32_t carry_bytes;              // 0x188
    uint8_t host_reserved8[0x04];
    // Zero bytes written before any decoding; Opus_SeekMs adds to it for negative times and rounds
    // down to whole frames.
    int64_t pending_silence_bytes;    // 0x190
    int64_t bytes_per_second;         // 0x198
    uint8_t host_reserved9[0x04];
    int32_t source_position;          // 0x1A4
    int32_t source_size;              // 0x1A8
    uint8_t host_reserved10[0x08];
    // Only half of it, shifted right so 8193 gives 4096, is delivered per call.
    uint32_t output_buffer_size;      // 0x1B4
    WAVEFORMATEX format;              // 0x1B8, 18 bytes
    uint8_t host_reserved11[0x02];
    OggOpusFile* decoder;             // 0x1CC
};
#pragma pack(pop)

static_assert(sizeof(void*) == 4, "the record holds 32-bit pointers");
static_assert(sizeof(WAVEFORMATEX) == 18, "packed WAVEFORMATEX");
static_assert(offsetof(SoundStreamRecord, open_state) == 0x107, "layout");
static_assert(offsetof(SoundStreamRecord, loop_count) == 0x114, "layout");
static_assert(offsetof(SoundStreamRecord, duration_ms) == 0x120, "layout");
static_assert(offsetof(SoundStreamRecord, loop_start_ms) == 0x12C, "layout");
static_assert(offsetof(SoundStreamRecord, loop_end_ms) == 0x134, "layout");
static_assert(offsetof(SoundStreamRecord, last_loop_start_ms) == 0x138, "layout");
static_assert(offsetof(SoundStreamRecord, last_loop_end_ms) == 0x13C, "layout");
static_assert(offsetof(SoundStreamRecord, source_data) == 0x168, "layout");
static_assert(offsetof(SoundStreamRecord, output_buffer) == 0x16C, "layout");
static_assert(offsetof(SoundStreamRecord, carry_buffer) == 0x170, "layout");
static_assert(offsetof(SoundStreamRecord, byte_position) == 0x17C, "layout");
static_assert(offsetof(SoundStreamRecord, sample_position) == 0x184, "layout");
static_assert(offsetof(SoundStreamRecord, carry_bytes) == 0x188, "layout");
static_assert(offsetof(SoundStreamRecord, pending_silence_bytes) == 0x190, "layout");
static_assert(offsetof(SoundStreamRecord, bytes_per_second) == 0x198, "layout");
static_assert(offsetof(SoundStreamRecord, source_position) == 0x1A4, "layout");
static_assert(offsetof(SoundStreamRecord, source_size) == 0x1A8, "layout");
static_assert(offsetof(SoundStreamRecord, output_buffer_size) == 0x1B4, "layout");
static_assert(offsetof(SoundStreamRecord, format) == 0x1B8, "layout");
static_assert(offsetof(SoundStreamRecord, format.nChannels) == 0x1BA, "layout");
static_assert(offsetof(SoundStreamRecord, format.nSamplesPerSec) == 0x1BC, "layout");
static_assert(offsetof(SoundStreamRecord, format.nAvgBytesPerSec) == 0x1C0, "layout");
static_assert(offsetof(SoundStreamRecord, format.nBlockAlign) == 0x1C4, "layout");
static_assert(offsetof(SoundStreamRecord, format.wBitsPerSample) == 0x1C6, "layout");
static_assert(offsetof(SoundStreamRecord, format.cbSize) == 0x1C8, "layout");
static_assert(offsetof(SoundStreamRecord, decoder) == 0x1CC, "layout");
static_assert(sizeof(SoundStreamRecord) == 464, "the record ends with decoder");

// Result codes.
enum {
    // Returned by QVOPS_DECODE when there is no decoder or no output buffer.
    QVOPS_ERR_NOT_OPEN = -1,
    QVOPS_ERR_OPEN_FAILED = -4030,
    QVOPS_ERR_NOT_SEEKABLE = -4040,
    QVOPS_ERR_LINK_COUNT = -4045,
    QVOPS_ERR_NO_HEAD = -4050,
    QVOPS_ERR_NO_LENGTH = -4055,
    QVOPS_ERR_SEEK = -5020,
    // These stand for op_read's OP_HOLE and OP_EBADLINK; any other negative read code passes
    // through unchanged.
    QVOPS_ERR_HOLE = -90011,
    QVOPS_ERR_BAD_LINK = -90012,
};

// Exports, by ordinal.
enum { QVOPS_ORD_DLLVER = 1, QVOPS_ORD_OPEN, QVOPS_ORD_DECODE, QVOPS_ORD_SETPOS, QVOPS_ORD_RELEASE };
typedef int32_t(WINAPI* QVOPS_DLLVER_FN)(int32_t query);
typedef int32_t(WINAPI* QVOPS_OPEN_FN)(SoundStreamRecord* record);
typedef int32_t(WINAPI* QVOPS_DECODE_FN)(SoundStreamRecord* record);
typedef int32_t(WINAPI* QVOPS_SETPOS_FN)(SoundStreamRecord* record, int32_t ms);
typedef int32_t(WINAPI* QVOPS_RELEASE_FN)(SoundStreamRecord* record);

#endif
