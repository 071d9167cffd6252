// Replays the regression corpus (corpus/<target>/) through the plug-ins as
// the host loads them: the DLLs under Windows, the .so files in linux32.
// A failing input aborts the program, after its name has been printed.
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin_test.h"

#ifdef QV_FUZZ_HAVE_QVOPS
#include "qvops_driver.h"
#endif

namespace {

typedef void (*Drive)(const uint8_t* data, size_t size);

// Runs every file of corpus/<target> through `drive`; returns how many.
size_t ReplayCorpus(const char* target, Drive drive) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(qvtest::DataPath(target)))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        fprintf(stderr, "replaying %s\n", file.c_str());
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(qvhost::ReadFileBytes(file, &bytes));
        drive(bytes.data(), bytes.size());
    }
    return files.size();
}

template <class F> F Export(const char* plugin, int ordinal, const char* name) {
    qvhost::Plugin& p = qvtest::LoadPlugin(plugin);
    EXPECT_TRUE(p.loaded()) << p.error();
    F f = p.Get<F>(ordinal, name);
    EXPECT_TRUE(f != nullptr) << plugin << " " << name;
    return f;
}

}  // namespace

#ifdef QV_FUZZ_HAVE_QVOPS
TEST(FuzzReplay, Qvops) {
    static const qvfuzz::QvopsApi api = {
        Export<QVOPS_OPEN_FN>("QVOPS", QVOPS_ORD_OPEN, "QVOPS_OPEN"),
        Export<QVOPS_DECODE_FN>("QVOPS", QVOPS_ORD_DECODE, "QVOPS_DECODE"),
        Export<QVOPS_SETPOS_FN>("QVOPS", QVOPS_ORD_SETPOS, "QVOPS_SETPOS"),
        Export<QVOPS_RELEASE_FN>("QVOPS", QVOPS_ORD_RELEASE, "QVOPS_RELEASE"),
        qvhost::HostHeapAlloc, qvhost::HostHeapFree};
    ASSERT_TRUE(api.open && api.decode && api.setpos && api.release);
    EXPECT_GT(ReplayCorpus("qvops", [](const uint8_t* d, size_t n) { qvfuzz::DriveQvops(api, d, n); }), 0u);
}
#endif
