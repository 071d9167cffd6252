/* The WebM demuxer interface that the plug-in uses: the nestegg functions,
 * types and constants it needs, implemented over libwebm's mkvparser.
 *
 * The demuxer reads its file only through the three callbacks of a
 * nestegg_io, front to back as a stream: after measuring the file (a seek to
 * its end, then back), it seeks only to pass over a large part that it does
 * not need. What it holds stays within one cluster's blocks and a window of
 * the file, however long the movie. Tracks are numbered from 0 in the order
 * of the file's track entries; times are in nanoseconds. */
#ifndef QVWEBM_NESTEGG_H
#define QVWEBM_NESTEGG_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NESTEGG_TRACK_VIDEO 0
#define NESTEGG_TRACK_AUDIO 1
#define NESTEGG_TRACK_UNKNOWN INT_MAX

#define NESTEGG_CODEC_VP8 0
#define NESTEGG_CODEC_VORBIS 1
#define NESTEGG_CODEC_VP9 2
#define NESTEGG_CODEC_OPUS 3
#define NESTEGG_CODEC_AV1 4
#define NESTEGG_CODEC_UNKNOWN INT_MAX

typedef struct nestegg nestegg;
typedef struct nestegg_packet nestegg_packet;

/* Accepted for compatibility; this demuxer logs nothing. */
typedef void (*nestegg_log)(nestegg* context, unsigned int severity, char const* format, ...);

typedef struct {
    /* 1: all `length` bytes read, 0: end of file, -1: error */
    int (*read)(void* buffer, size_t length, void* userdata);
    /* whence 0 from the start, 1 from the current position, 2 from the end;
     * 0 on success, -1 on failure */
    int (*seek)(int64_t offset, int whence, void* userdata);
    /* the current position, -1 on failure */
    int64_t (*tell)(void* userdata);
    void* userdata;
} nestegg_io;

typedef struct {
    unsigned int width;  /* PixelWidth */
    unsigned int height; /* PixelHeight */
} nestegg_video_params;

/* Reads the EBML header, the segment's Info and Tracks. 0 on success with
 * *context set; -1 on failure with *context null. max_offset limits the bytes
 * read (-1: the whole file). The callbacks must all be present. */
int nestegg_init(nestegg** context, nestegg_io io, nestegg_log callback, int64_t max_offset);
void nestegg_destroy(nestegg* context);

/* The segment duration in nanoseconds; -1 when the file gives none. */
int nestegg_duration(nestegg* context, uint64_t* duration);
int nestegg_track_count(nestegg* context, unsigned int* tracks);
/* NESTEGG_TRACK_*, or -1 for no such track. */
int nestegg_track_type(nestegg* context, unsigned int track);
/* NESTEGG_CODEC_*, or -1 for no such track. */
int nestegg_track_codec_id(nestegg* context, unsigned int track);
/* -1 unless the track is a video track with its pixel width and height. */
int nestegg_track_video_params(nestegg* context, unsigned int track, nestegg_video_params* params);

/* The next block of any track, in file order: 1 with *packet set, 0 at the
 * end of the segment, -1 on a read or format error. A file cut short or
 * damaged gives every complete block before the cut or the damage first.
 * After 0 or -1 every further call gives the same. Blocks of tracks that the
 * track list does not name are passed over. */
int nestegg_read_packet(nestegg* context, nestegg_packet** packet);
void nestegg_free_packet(nestegg_packet* packet);
int nestegg_packet_track(nestegg_packet* packet, unsigned int* track);
/* The block's time in nanoseconds; a time before the segment's start is 0. */
int nestegg_packet_tstamp(nestegg_packet* packet, uint64_t* tstamp);
/* The number of frames (laces) in the block. */
int nestegg_packet_count(nestegg_packet* packet, unsigned int* count);
/* Frame `item` of the block; the data belongs to the packet. */
int nestegg_packet_data(nestegg_packet* packet, unsigned int item, unsigned char** data, size_t* length);

#ifdef __cplusplus
}
#endif

#endif
