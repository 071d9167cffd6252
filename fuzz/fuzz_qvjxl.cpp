// libFuzzer target: QVJXL linked in, driven through its exports.
#include "fuzz_target.h"
#include "qvjxl_driver.h"
#include "qvjxl_internal.h"

namespace {
const qvfuzz::QvjxlApi kApi = {QVJXL_LOAD, QVJXL_DECODE, QVJXL_RELEASE};
void Drive(const uint8_t* data, size_t size) { qvfuzz::DriveQvjxl(kApi, data, size); }
}  // namespace

QV_FUZZ_TARGET(Drive, nullptr)
