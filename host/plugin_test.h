// GoogleTest helpers shared by the plug-ins' tests.
#ifndef QV_PLUGIN_TEST_H
#define QV_PLUGIN_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_support.h"

namespace qvtest {

#ifdef QV_TEST_DATA
inline std::string DataPath(const std::string& file) { return std::string(QV_TEST_DATA) + "/" + file; }

inline std::vector<uint8_t> ReadData(const std::string& file) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(qvhost::ReadFileBytes(DataPath(file), &bytes)) << DataPath(file);
    return bytes;
}
#endif

// Loads the plug-in once for the whole test program and keeps it loaded.
// The list is never destroyed, so the plug-ins stay reachable (and are no
// leak for LeakSanitizer) until the program ends.
inline qvhost::Plugin& LoadPlugin(const char* name) {
    static std::vector<qvhost::Plugin*>& loaded = *new std::vector<qvhost::Plugin*>;
    for (qvhost::Plugin* p : loaded)
        if (p->name() == name) return *p;
    loaded.push_back(new qvhost::Plugin(name));
    return *loaded.back();
}

#ifdef _WIN32
// A plug-in stands alone: it imports from Windows' own DLLs only.
inline void ExpectOnlySystemImports(void* module) {
    static const char* const system_dlls[] = {
        "KERNEL32.DLL", "MSVCRT.DLL", "USER32.DLL", "GDI32.DLL", "ADVAPI32.DLL", "OLE32.DLL",
        "OLEAUT32.DLL", "WINMM.DLL", "AVIFIL32.DLL", "MSVFW32.DLL"};
    for (const std::string& dll : qvhost::ReadImportedDlls(module)) {
        bool known = false;
        for (const char* s : system_dlls) known = known || dll == s;
        EXPECT_TRUE(known) << "imports from " << dll;
    }
}
#endif

}  // namespace qvtest

#endif
