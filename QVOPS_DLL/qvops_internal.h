// Internal routines of QVOPS, visible to its tests.
#ifndef QVOPS_INTERNAL_H
#define QVOPS_INTERNAL_H

#include <opusfile.h>

#include "qvops.h"

// opusfile reads the file image through these, with the record itself as the stream handle.
extern const OpusFileCallbacks MemStreamCallbacks;

int Mem_Read(void* stream, unsigned char* dest, int count);
int Mem_Seek(void* stream, opus_int64 offset, int whence);
opus_int64 Mem_Tell(void* stream);
int Mem_Close(void* stream);

// Returns the bytes written, the half plus the new carry, or a negative code.
int32_t Opus_FillBuffer(OggOpusFile* decoder, SoundStreamRecord* record);
// Clamps the time, sets byte_position and any leading silence, then seeks the decoder.
int32_t Opus_SeekMs(SoundStreamRecord* record, int32_t ms, OggOpusFile* decoder);

QV_EXPORT int32_t WINAPI QVOPS_DLLVER(int32_t query);
QV_EXPORT int32_t WINAPI QVOPS_OPEN(SoundStreamRecord* record);
QV_EXPORT int32_t WINAPI QVOPS_DECODE(SoundStreamRecord* record);
QV_EXPORT int32_t WINAPI QVOPS_SETPOS(SoundStreamRecord* record, int32_t ms);
QV_EXPORT int32_t WINAPI QVOPS_RELEASE(SoundStreamRecord* record);

#endif
