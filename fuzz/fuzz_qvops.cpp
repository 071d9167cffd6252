// libFuzzer target: QVOPS linked in, driven through its exports.
#include "fuzz_target.h"
#include "host_support.h"
#include "qvops_driver.h"
#include "qvops_internal.h"

namespace {
const qvfuzz::QvopsApi kApi = {QVOPS_OPEN, QVOPS_DECODE, QVOPS_SETPOS, QVOPS_RELEASE,
                               qvhost::HostHeapAlloc, qvhost::HostHeapFree};
void Drive(const uint8_t* data, size_t size) { qvfuzz::DriveQvops(kApi, data, size); }
}  // namespace

// opusfile 0.12 leaks the comment header of a chained file's later link when
// the open fails on that link (op_bisect_forward_serialno returns before it
// counts the link whose tags it has parsed); op_open_callbacks gives the
// plug-in nothing to free.
QV_FUZZ_TARGET(Drive, "opus_tags_parse", nullptr)
