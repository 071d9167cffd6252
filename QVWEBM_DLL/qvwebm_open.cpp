/*
 * Opens a WebM file into the single global decoder state and tears that state down. QVWEBM_OPEN
 * releases any state already open, allocates a zeroed state, opens the file with a large stdio
 * buffer and points the shared stream variable at it. It then starts the demuxer over the WebmIo_
 * callbacks, reads the duration, and calls Webm_OpenVideo to pick the first video track and start
 * a VP8 or VP9 decoder. Every failure goes through Webm_Release, which frees whatever was set up
 * and clears both globals. The other exports read or release this state and answer -1 when none is
 * open.
 */
#include <stdlib.h>

#include <vpx/vp8dx.h>

#include "qvwebm_internal.h"

WebmDecoderState* g_webm_state = nullptr;

// Frees everything the state holds and the state itself.
static void Webm_Release(WebmDecoderState* state) {
    // The codec is destroyed only once initialised. The demuxer is destroyed while the file it
    // reads is still open.
    if (state->decoder_ready == 1) vpx_codec_destroy(&state->codec);
    if (state->demuxer) nestegg_destroy(state->demuxer);
    if (state->file) fclose(state->file);
    free(state);
    g_webm_state = nullptr;
    g_webm_io_file = nullptr;
}

// Finds the first video track, reports its size and starts its decoder.
// False when the file cannot be shown.
static bool Webm_OpenVideo(WebmDecoderState* state, int32_t* width, int32_t* height) {
    unsigned int tracks;
    if (nestegg_track_count(state->demuxer, &tracks) != 0) return false;
    int codec = -1;
    unsigned int track = 0;
    for (; track < tracks; ++track) {
        if (nestegg_track_type(state->demuxer, track) == NESTEGG_TRACK_VIDEO) {
            codec = nestegg_track_codec_id(state->demuxer, track);
            break;
        }
    }
    // If no track is video, the loop runs to the end and the file is refused.
    if (track == tracks) return false;
    state->video_track = track;

    nestegg_video_params params;
    if (nestegg_track_video_params(state->demuxer, track, &params) != 0) return false;
    state->width = params.width;
    state->height = params.height;
    if (width) *width = static_cast<int32_t>(state->width);
    if (height) *height = static_cast<int32_t>(state->height);

    vpx_codec_iface_t* iface;
    // Any codec other than VP8 or VP9 fails the open after the size has already been reported.
    if (codec == NESTEGG_CODEC_VP8)
        iface = vpx_codec_vp8_dx();
    else if (codec == NESTEGG_CODEC_VP9)
        iface = vpx_codec_vp9_dx();
    else
        return false;
    vpx_codec_dec_cfg_t cfg = {};
    cfg.threads = 4;
    cfg.w = state->width;
    cfg.h = state->height;
    // decoder_ready is set only after a successful init, so Webm_Release never destroys an
    // uninitialised codec.
    if (vpx_codec_dec_init(&state->codec, iface, &cfg, 0) != VPX_CODEC_OK) return false;
    state->decoder_ready = 1;
    return true;
}

QV_EXPORT int32_t WINAPI QVWEBM_OPEN(const char* path, uint32_t, uint32_t, int32_t* width, int32_t* height,
                                     uint32_t) {
    // Only one file is open at a time, so a second open replaces the first.
    if (g_webm_state) Webm_Release(g_webm_state);

    // calloc zeroes the state, so a partly built state releases cleanly: null file, null demuxer
    // and decoder_ready 0.
    WebmDecoderState* state = static_cast<WebmDecoderState*>(calloc(1, sizeof(WebmDecoderState)));
    if (!state) return QVWEBM_FAILED;
    // The state is published before fopen, so Webm_Release can clear the global on every failure
    // path.
    g_webm_state = state;
    state->file = path ? fopen(path, "rb") : nullptr;
    if (!state->file) {
        Webm_Release(state);
        return QVWEBM_FAILED;
    }
    setvbuf(state->file, nullptr, _IOFBF, WEBM_IO_BUFFER_SIZE);

    // The callbacks read the file through this variable, so it must be set before nestegg_init
    // reads the file.
    g_webm_io_file = state->file;
    nestegg_io io;
    io.read = WebmIo_Read;
    io.seek = WebmIo_Seek;
    io.tell = WebmIo_Tell;
    io.userdata = &g_webm_io_file;
    if (nestegg_init(&state->demuxer, io, nullptr, -1) < 0) {
        Webm_Release(state);
        return QVWEBM_FAILED;
    }
    // A file without a duration reports 0 through QVWEBM_GETDURATION.
    if (nestegg_duration(state->demuxer, &state->duration_ns) != 0) state->duration_ns = 0;

    if (!Webm_OpenVideo(state, width, height)) {
        Webm_Release(state);
        return QVWEBM_FAILED;
    }
    state->end_of_stream = 0;
    state->last_timestamp_ns = 0;
    return QVWEBM_OK;
}

QV_EXPORT int32_t WINAPI QVWEBM_RELEASE(void) {
    if (!g_webm_state) return QVWEBM_NOT_OPEN;
    Webm_Release(g_webm_state);
    return QVWEBM_OK;
}

QV_EXPORT int64_t WINAPI QVWEBM_GETPOS(void) {
    if (!g_webm_state) return QVWEBM_NOT_OPEN;
    // Nanoseconds become milliseconds by truncation: 33,999,999 ns gives 33 ms.
    return static_cast<int64_t>(g_webm_state->last_timestamp_ns / 1000000u);
}

QV_EXPORT int64_t WINAPI QVWEBM_GETDURATION(void) {
    if (!g_webm_state) return QVWEBM_NOT_OPEN;
    return static_cast<int64_t>(g_webm_state->duration_ns / 1000000u);
}
