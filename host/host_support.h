// What a host program needs to use the plug-ins as the real host does:
// load a plug-in, find its exports by ordinal, call them with the standard
// calling convention, give it heap blocks, and write what it decoded.
#ifndef QV_HOST_SUPPORT_H
#define QV_HOST_SUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "qvcommon.h"

namespace qvhost {

// A loaded plug-in: QVNAME.dll under Windows (LoadLibrary, exports by
// ordinal), QVNAME.so in the developer build (dlopen, exports by name).
// Plug-ins are looked up beside the running program.
class Plugin {
public:
    explicit Plugin(const char* name);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& name() const { return name_; }
    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    void* handle() const { return handle_; }

    // The export at `ordinal`; `name` finds it where exports carry names.
    void* Proc(int ordinal, const char* name) const;
    template <class F> F Get(int ordinal, const char* name) const {
        return reinterpret_cast<F>(Proc(ordinal, name));
    }

private:
    std::string name_;
    void* handle_ = nullptr;
    std::string error_;
};

// The plug-in `name`, loaded on first use and kept loaded until the process
// ends, as a host keeps its plug-ins (their state stays reachable, so leak
// checks do not report what the program never released). Thread safe.
Plugin& KeepLoaded(const char* name);

// Directory of the running program, with a trailing separator.
std::string ProgramDir();

// Calls a standard-calling-convention function with 32-bit arguments and
// tells how far the stack pointer moved beyond where a correct callee
// leaves it (0 when the callee removed exactly its arguments).
struct CheckedCall {
    uint64_t result;   // EDX:EAX
    int32_t esp_delta;
};
CheckedCall CallStdcallChecked(const void* fn, const std::vector<uint32_t>& args);

// Blocks from the process's default heap, as the host allocates the buffers
// that a plug-in may give back to that heap.
void* HostHeapAlloc(size_t size);
void HostHeapFree(void* block);

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out);
bool WriteWav16(const std::string& path, const void* pcm, size_t bytes, int channels, int rate);
// Writes a 32-bit BMP from top-down rows of Pixel32.
bool WriteBmp32(const std::string& path, const Pixel32* pixels, int width, int height, int stride_bytes);

#ifdef _WIN32
// The export table of a loaded module, as the loader sees it.
struct ExportEntry {
    uint32_t ordinal;
    std::string name;  // empty for exports by ordinal only
    const void* address;
};
struct ExportTable {
    uint32_t ordinal_base = 0;
    std::vector<ExportEntry> entries;  // ordered by ordinal
};
ExportTable ReadExportTable(void* module);
// Names of the DLLs that a loaded module imports from, in upper case.
std::vector<std::string> ReadImportedDlls(void* module);
#endif

}  // namespace qvhost

#endif
