// libFuzzer target: QVJPG linked in, driven through its exports.
#include "fuzz_target.h"
#include "qvjpg_driver.h"

namespace {
const qvfuzz::QvjpgApi kApi = {QVJPG_INIT, QVJPG_LOAD, QVJPG_DECODE, QVJPG_DECODEALPHA, QVJPG_RELEASE};
void Drive(const uint8_t* data, size_t size) { qvfuzz::DriveQvjpg(kApi, data, size); }
}  // namespace

QV_FUZZ_TARGET(Drive, nullptr)
