// Recording fakes for QVMOV's platform: every call the players make lands in
// one log line, in order, with its arguments; a test says which calls fail.
#ifndef QVMOV_FAKE_PLATFORM_H
#define QVMOV_FAKE_PLATFORM_H

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "qvmov_internal.h"

namespace fake {

struct GraphEvent {
    long code;
    LONG_PTR param1, param2;
};

struct World {
    std::vector<std::string> calls;
    // Result of a call by its key (the log line up to its arguments, e.g.
    // "graph.RenderFile" or "graph.QueryInterface IMediaControl"); calls not
    // listed succeed.
    std::map<std::string, long> results;

    std::deque<GraphEvent> events;  // what events.GetEvent hands out

    UINT mci_device = 7;  // what a successful open writes

    RECT frame_rect = {0, 0, 32, 24};  // what AVIStreamInfoA reports
    LONG stream_length = 3;
    std::vector<uint8_t> frame;  // the packed DIB of every frame
    std::vector<std::vector<uint8_t>> bitmaps;  // pixel memory of each DIB section
};
extern World world;

// Log line of a handle or fake object: "stream1", "memdc", "null", ...
std::string NameOf(const void* handle);
// References the fake COM objects hold at the moment, all together.
int LiveReferences();
// The log so far, emptied.
std::vector<std::string> TakeCalls();

// Fresh players and fakes around each test, as if the DLL were just loaded.
class Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace fake

// Result of each failing call key.
inline void Fail(const std::string& key, long code = E_FAIL) { fake::world.results[key] = code; }

#endif
