#include <limits.h>

#include "qvwebm_internal.h"

FILE* g_webm_io_file = nullptr;

int WebmIo_Read(void* buffer, size_t length, void* userdata) {
    FILE* file = *static_cast<FILE**>(userdata);
    if (fread(buffer, 1, length, file) == length) return 1;
    return feof(file) ? 0 : -1;
}

int WebmIo_Seek(int64_t offset, int origin, void* userdata) {
    FILE* file = *static_cast<FILE**>(userdata);
    // the stream addresses the file with 32-bit positions
    if (offset < INT32_MIN || offset > INT32_MAX) return -1;
    return fseek(file, static_cast<long>(offset), origin);
}

int64_t WebmIo_Tell(void* userdata) {
    FILE* file = *static_cast<FILE**>(userdata);
    return ftell(file);  // -1 at 2 GiB and beyond, where it fails
}
