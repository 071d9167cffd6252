// Ogg Opus: a whole file streamed through QVOPS_DECODE, half a host buffer at
// a time, against opusfile decoding the same file with op_read into one
// buffer. Both open the file from memory, decode all of it and free the
// decoder in every iteration.
#include <opusfile.h>
#include <string.h>

#include <vector>

#include "qvbench.h"
#include "qvops.h"

namespace {

const char kInput[] = "music-stereo.opus";

struct Exports {
    QVOPS_OPEN_FN open = nullptr;
    QVOPS_DECODE_FN decode = nullptr;
    QVOPS_RELEASE_FN release = nullptr;
};

Exports LoadExports() {
    qvhost::Plugin& p = qvbench::LoadPlugin("QVOPS");
    Exports e;
    e.open = p.Get<QVOPS_OPEN_FN>(QVOPS_ORD_OPEN, "QVOPS_OPEN");
    e.decode = p.Get<QVOPS_DECODE_FN>(QVOPS_ORD_DECODE, "QVOPS_DECODE");
    e.release = p.Get<QVOPS_RELEASE_FN>(QVOPS_ORD_RELEASE, "QVOPS_RELEASE");
    return e;
}

// The host's side of one stream: its record and buffers, kept across plays
// as the host keeps them.
class Stream {
public:
    Stream(const Exports& e, uint32_t buffer_size)
        : e_(e), buffer_size_(buffer_size), carry_(4096),
          output_(static_cast<uint8_t*>(qvhost::HostHeapAlloc(buffer_size / 2 + 4096))) {}
    ~Stream() { qvhost::HostHeapFree(output_); }

    // Plays the file once from the start; each half goes to `sink` when it
    // is given. Returns the number of bytes of audio (not the closing
    // silence), or -1 on failure.
    int64_t Play(const std::vector<uint8_t>& file, std::vector<uint8_t>* sink) {
        memset(&rec_, 0, sizeof rec_);
        rec_.source_data = file.data();
        rec_.source_size = (int32_t)file.size();
        rec_.loop_count = 1;
        if (e_.open(&rec_) != 0) return -1;
        rec_.bytes_per_second = rec_.format.nAvgBytesPerSec;
        rec_.output_buffer_size = buffer_size_;
        rec_.output_buffer = output_;
        rec_.carry_buffer = carry_.data();
        // Until a call brings nothing new: only the closing silence.
        for (;;) {
            const int32_t position = rec_.byte_position;
            const bool owed = rec_.carry_bytes > 0 || rec_.pending_silence_bytes > 0;
            if (e_.decode(&rec_) != 0) {
                e_.release(&rec_);
                return -1;
            }
            if (!owed && rec_.byte_position == position) break;
            if (sink) sink->insert(sink->end(), output_, output_ + buffer_size_ / 2);
        }
        e_.release(&rec_);
        return rec_.byte_position;
    }

private:
    Exports e_;
    uint32_t buffer_size_;
    SoundStreamRecord rec_;
    std::vector<uint8_t> carry_;
    uint8_t* output_;
};

// opusfile alone: the whole file into one buffer. Returns the bytes decoded.
int64_t DecodeDirect(const std::vector<uint8_t>& file, std::vector<opus_int16>* pcm) {
    int error = 0;
    OggOpusFile* of = op_open_memory(file.data(), file.size(), &error);
    if (!of) return -1;
    const int channels = op_channel_count(of, -1);
    size_t got = 0;
    int n;
    while ((n = op_read(of, pcm->data() + got, (int)(pcm->size() - got), nullptr)) > 0) got += (size_t)n * channels;
    op_free(of);
    return n < 0 ? -1 : (int64_t)got * 2;
}

// Room for the whole file's samples, from its length.
std::vector<opus_int16> DirectBuffer(const std::vector<uint8_t>& file) {
    int error = 0;
    OggOpusFile* of = op_open_memory(file.data(), file.size(), &error);
    if (!of) return {};
    const size_t values = (size_t)op_pcm_total(of, -1) * op_channel_count(of, -1);
    op_free(of);
    return std::vector<opus_int16>(values + 5760 * 2);
}

// The plug-in must give opusfile's samples, up to where it stops: the last
// whole millisecond of the stream.
bool SameSamples(const Exports& e, const std::vector<uint8_t>& file) {
    Stream stream(e, 32768);
    std::vector<uint8_t> through_plugin;
    const int64_t audio = stream.Play(file, &through_plugin);
    std::vector<opus_int16> direct = DirectBuffer(file);
    const int64_t direct_bytes = DecodeDirect(file, &direct);
    return audio > 0 && audio <= direct_bytes && (int64_t)through_plugin.size() >= audio &&
           memcmp(through_plugin.data(), direct.data(), (size_t)audio) == 0;
}

void BM_Opus(benchmark::State& state, uint32_t buffer_size) {
    const std::vector<uint8_t>& file = qvbench::Input(kInput);
    const Exports e = LoadExports();
    if (!e.open || !e.decode || !e.release) return state.SkipWithError("QVOPS not loaded");
    static const bool same = SameSamples(e, file);
    if (!same) return state.SkipWithError("QVOPS and opusfile decode differently");
    Stream stream(e, buffer_size);
    std::vector<opus_int16> pcm = DirectBuffer(file);
    int64_t bytes = 0;
    qvbench::RunPair(
        state, [&] { return (bytes = stream.Play(file, nullptr)) >= 0; },
        [&] { return DecodeDirect(file, &pcm) >= 0; });
    state.SetBytesProcessed(state.iterations() * bytes);
}

void Register() {
    for (uint32_t size : {8192u, 32768u}) {
        qvbench::AddPair("opus/buffer:" + std::to_string(size),
                         "QVOPS_DECODE with a " + std::to_string(size) + "-byte buffer / op_read",
                         [size](benchmark::State& state) { BM_Opus(state, size); });
    }
}
QVBENCH_REGISTER(Register);

}  // namespace
