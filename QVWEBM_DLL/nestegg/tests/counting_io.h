// A nestegg_io that hands every call on to another one and counts the bytes
// read and the seeks: how the demuxer uses its file; and a whole play
// through a nestegg_io.
#ifndef QVWEBM_COUNTING_IO_H
#define QVWEBM_COUNTING_IO_H

#include <stdint.h>

#include "nestegg/nestegg.h"

struct CountingIo {
    explicit CountingIo(const nestegg_io& io) : inner(io) {}
    nestegg_io inner;
    uint64_t bytes = 0;
    int seeks = 0;

    nestegg_io Io() { return nestegg_io{Read, Seek, Tell, this}; }

    static int Read(void* buffer, size_t length, void* userdata) {
        CountingIo* c = static_cast<CountingIo*>(userdata);
        c->bytes += length;
        return c->inner.read(buffer, length, c->inner.userdata);
    }
    static int Seek(int64_t offset, int whence, void* userdata) {
        CountingIo* c = static_cast<CountingIo*>(userdata);
        ++c->seeks;
        return c->inner.seek(offset, whence, c->inner.userdata);
    }
    static int64_t Tell(void* userdata) {
        CountingIo* c = static_cast<CountingIo*>(userdata);
        return c->inner.tell(c->inner.userdata);
    }
};

// Opens a demuxer over `io` and reads every packet to the end: their
// number, or -1 when the demuxer refuses the file.
inline long PlayThrough(const nestegg_io& io) {
    nestegg* demuxer;
    if (nestegg_init(&demuxer, io, nullptr, -1) != 0) return -1;
    long packets = 0;
    nestegg_packet* packet;
    while (nestegg_read_packet(demuxer, &packet) == 1) {
        ++packets;
        nestegg_free_packet(packet);
    }
    nestegg_destroy(demuxer);
    return packets;
}

#endif
