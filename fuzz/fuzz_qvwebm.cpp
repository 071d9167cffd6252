// libFuzzer target: QVWEBM linked in, driven through its exports. The media
// goes to a file of this process's own, rewritten for each input.
#include <unistd.h>

#include "fuzz_target.h"
#include "qvwebm_driver.h"

namespace {
const qvfuzz::QvwebmApi kApi = {QVWEBM_OPEN, QVWEBM_DECODE, QVWEBM_GETPOS, QVWEBM_GETDURATION, QVWEBM_RELEASE};
const std::string& TempPath() {
    static const std::string path = [] {
        const char* dir = getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/qvfuzz-webm-" + std::to_string(getpid()) + ".webm";
    }();
    return path;
}
void Drive(const uint8_t* data, size_t size) { qvfuzz::DriveQvwebm(kApi, TempPath(), data, size); }
}  // namespace

QV_FUZZ_TARGET(Drive, nullptr)
