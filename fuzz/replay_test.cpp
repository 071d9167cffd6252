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
#ifdef QV_FUZZ_HAVE_QVJPG
#include "qvjpg_driver.h"
#endif
#ifdef QV_FUZZ_HAVE_QVWEBM
#include "qvwebm_driver.h"
#endif
#ifdef QV_FUZZ_HAVE_QVJXL
#include "qvjxl_driver.h"
#endif

namespace {

// A plain function pointer, so each test passes a lambda that captures nothing and reaches its API
// through a static local instead.
typedef void (*Drive)(const uint8_t* data, size_t size);

// Runs every file of corpus/<target> (if there is one) through `drive`.
void ReplayCorpus(const char* target, Drive drive) {
    std::vector<std::string> files;
    // With the error_code overload a missing directory gives no entries instead of throwing, so a
    // target without a corpus replays nothing and passes.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(qvtest::DataPath(target), error))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    // Directory order is unspecified; sorting keeps the replay order the same from run to run and
    // between platforms.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        // stderr is unbuffered, so the name is already out when a check inside the driver aborts.
        fprintf(stderr, "replaying %s\n", file.c_str());
        std::vector<uint8_t> bytes;
        // A non-fatal expectation: on a failed read the test goes on and still drives whatever
        // `bytes` holds.
        EXPECT_TRUE(qvhost::ReadFileBytes(file, &bytes));
        drive(bytes.data(), bytes.size());
    }
}

// Looks an export up by ordinal and name; failures are only expected, since gtest's ASSERT macros
// cannot be used in a function that returns a value, and the caller's ASSERT catches the null.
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
    // Static so the captureless lambda below can use it; it is built once, on the first run of the
    // test.
    static const qvfuzz::QvopsApi api = {
        Export<QVOPS_OPEN_FN>("QVOPS", QVOPS_ORD_OPEN, "QVOPS_OPEN"),
        Export<QVOPS_DECODE_FN>("QVOPS", QVOPS_ORD_DECODE, "QVOPS_DECODE"),
        Export<QVOPS_SETPOS_FN>("QVOPS", QVOPS_ORD_SETPOS, "QVOPS_SETPOS"),
        Export<QVOPS_RELEASE_FN>("QVOPS", QVOPS_ORD_RELEASE, "QVOPS_RELEASE"),
        qvhost::HostHeapAlloc, qvhost::HostHeapFree};
    // The drivers call every pointer without checking, so replay stops here if any export is
    // missing.
    ASSERT_TRUE(api.open && api.decode && api.setpos && api.release);
    ReplayCorpus("qvops", [](const uint8_t* d, size_t n) { qvfuzz::DriveQvops(api, d, n); });
}
#endif

#ifdef QV_FUZZ_HAVE_QVJPG
TEST(FuzzReplay, Qvjpg) {
    static const qvfuzz::QvjpgApi api = {Export<QvjpgInitFn>("QVJPG", 2, "QVJPG_INIT"),
                                         Export<QvjpgLoadFn>("QVJPG", 3, "QVJPG_LOAD"),
                                         Export<QvjpgDecodeFn>("QVJPG", 4, "QVJPG_DECODE"),
                                         Export<QvjpgDecodeFn>("QVJPG", 5, "QVJPG_DECODEALPHA"),
                                         Export<QvjpgReleaseFn>("QVJPG", 6, "QVJPG_RELEASE")};
    ASSERT_TRUE(api.init && api.load && api.decode && api.decode_alpha && api.release);
    ReplayCorpus("qvjpg", [](const uint8_t* d, size_t n) { qvfuzz::DriveQvjpg(api, d, n); });
}
#endif

#ifdef QV_FUZZ_HAVE_QVWEBM
TEST(FuzzReplay, Qvwebm) {
    static const qvfuzz::QvwebmApi api = {Export<qvfuzz::QvwebmOpenFn>("QVWEBM", 1, "QVWEBM_OPEN"),
                                          Export<qvfuzz::QvwebmDecodeFn>("QVWEBM", 2, "QVWEBM_DECODE"),
                                          Export<qvfuzz::QvwebmTimeFn>("QVWEBM", 3, "QVWEBM_GETPOS"),
                                          Export<qvfuzz::QvwebmTimeFn>("QVWEBM", 4, "QVWEBM_GETDURATION"),
                                          Export<qvfuzz::QvwebmReleaseFn>("QVWEBM", 5, "QVWEBM_RELEASE")};
    ASSERT_TRUE(api.open && api.decode && api.getpos && api.getduration && api.release);
    // One path serves every input; each DriveQvwebm call rewrites the file before opening it.
    static const std::string path = (std::filesystem::temp_directory_path() / "qvfuzz-replay.webm").string();
    ReplayCorpus("qvwebm", [](const uint8_t* d, size_t n) { qvfuzz::DriveQvwebm(api, path, d, n); });
    // Runs only if no input aborted the program; otherwise the file is left in the temp directory.
    std::filesystem::remove(path);
}
#endif

#ifdef QV_FUZZ_HAVE_QVJXL
TEST(FuzzReplay, Qvjxl) {
    static const qvfuzz::QvjxlApi api = {Export<QvjxlLoadFn>("QVJXL", QVJXL_ORDINAL_LOAD, "QVJXL_LOAD"),
                                         Export<QvjxlDecodeFn>("QVJXL", QVJXL_ORDINAL_DECODE, "QVJXL_DECODE"),
                                         Export<QvjxlReleaseFn>("QVJXL", QVJXL_ORDINAL_RELEASE, "QVJXL_RELEASE")};
    ASSERT_TRUE(api.load && api.decode && api.release);
    ReplayCorpus("qvjxl", [](const uint8_t* d, size_t n) { qvfuzz::DriveQvjxl(api, d, n); });
}
#endif
