// qvhost opus IN.opus OUT.wav [LOOPS] [START_MS]
// Decodes an Ogg Opus file through QVOPS_DECODE, half a buffer at a time, the
// way the host feeds its sound buffers, and writes what came out as a WAV.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "host_support.h"
#include "qvhost.h"
#include "qvops.h"

namespace {

const uint32_t kBufferSize = 32768;      // the host's output buffer size
const int64_t kMaxOutputSeconds = 3600;  // endless loops stop here

int RunOpus(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: qvhost opus IN.opus OUT.wav [LOOPS] [START_MS]\n");
        return 2;
    }
    std::vector<uint8_t> file;
    if (!qvhost::ReadFileBytes(argv[1], &file)) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    qvhost::Plugin plugin("QVOPS");
    if (!plugin.loaded()) {
        fprintf(stderr, "%s\n", plugin.error().c_str());
        return 1;
    }
    auto open = plugin.Get<QVOPS_OPEN_FN>(QVOPS_ORD_OPEN, "QVOPS_OPEN");
    auto decode = plugin.Get<QVOPS_DECODE_FN>(QVOPS_ORD_DECODE, "QVOPS_DECODE");
    auto setpos = plugin.Get<QVOPS_SETPOS_FN>(QVOPS_ORD_SETPOS, "QVOPS_SETPOS");
    auto release = plugin.Get<QVOPS_RELEASE_FN>(QVOPS_ORD_RELEASE, "QVOPS_RELEASE");

    SoundStreamRecord* rec = static_cast<SoundStreamRecord*>(calloc(1, sizeof(SoundStreamRecord)));
    rec->source_data = file.data();
    rec->source_size = (int32_t)file.size();
    rec->loop_count = argc > 3 ? atoi(argv[3]) : 1;
    int result = open(rec);
    if (result != 0) {
        fprintf(stderr, "QVOPS_OPEN: %d\n", result);
        free(rec);
        return 1;
    }
    rec->bytes_per_second = rec->format.nAvgBytesPerSec;
    rec->output_buffer_size = kBufferSize;
    rec->output_buffer = static_cast<uint8_t*>(qvhost::HostHeapAlloc(kBufferSize / 2 + 4096));
    std::vector<uint8_t> carry(4096);
    rec->carry_buffer = carry.data();
    if (argc > 4) setpos(rec, atoi(argv[4]));
    printf("channels %u, duration %lld ms\n", rec->format.nChannels, (long long)rec->duration_ms);

    // Decode until a call brings nothing new: no carried bytes, no silence
    // owed and no progress on the timeline, only the closing silence.
    std::vector<uint8_t> pcm;
    const size_t max_bytes = (size_t)(rec->bytes_per_second * kMaxOutputSeconds);
    while (pcm.size() < max_bytes) {
        const int32_t position = rec->byte_position;
        const bool owed = rec->carry_bytes > 0 || rec->pending_silence_bytes > 0;
        result = decode(rec);
        if (result != 0) {
            fprintf(stderr, "QVOPS_DECODE: %d\n", result);
            break;
        }
        if (!owed && rec->byte_position == position) break;
        pcm.insert(pcm.end(), rec->output_buffer, rec->output_buffer + kBufferSize / 2);
    }
    const bool written = qvhost::WriteWav16(argv[2], pcm.data(), pcm.size(), rec->format.nChannels, 48000);
    release(rec);
    qvhost::HostHeapFree(rec->output_buffer);
    free(rec);
    if (!written) fprintf(stderr, "cannot write %s\n", argv[2]);
    return written && result == 0 ? 0 : 1;
}

}  // namespace

QVHOST_COMMAND("opus", "IN.opus OUT.wav [LOOPS] [START_MS]", RunOpus);
