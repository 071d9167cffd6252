// QVMOV.dll as the loader sees it: names, ordinals, one function under two
// names, system imports only, and the standard calling convention.
#include "dll_exports.h"

namespace {

// Reads the export table itself: ordinal base 1, exactly 19 entries in ordinal order carrying the
// names of qvmov.h's enum, and for each entry, lookup by ordinal and name agrees with
// GetProcAddress by name.
TEST(QvmovDll, ExportTable) {
    qvhost::Plugin& p = qvtest::LoadPlugin("QVMOV");
    ASSERT_TRUE(p.loaded()) << p.error();
    const char* const names[] = {
        "QVMOV_DLLVER",  "QVMOV_RELEASE", "QVMOV_PLAY",    "QVMOV_STOP",      "QVMOV_EVENT",
        "QVMOV_SETPOS",  "QVMOV_SETVOLUME", "QVMCI_RELEASE", "QVMCI_PLAYW",   "QVMCI_PLAYA",
        "QVMCI_STOP",    "QVMCI_SETVOLUME", "QVAVI_RELEASE", "QVAVI_INIT",    "QVAVI_LOADW",
        "QVAVI_LOADA",   "QVAVI_READY",   "QVAVI_DRAW",    "QVAVI_CLOSE"};
    const qvhost::ExportTable table = qvhost::ReadExportTable(p.handle());
    EXPECT_EQ(table.ordinal_base, 1u);
    ASSERT_EQ(table.entries.size(), 19u);
    for (size_t i = 0; i < 19; ++i) {
        EXPECT_EQ(table.entries[i].ordinal, i + 1);
        EXPECT_EQ(table.entries[i].name, names[i]);
        EXPECT_EQ(p.Proc((int)i + 1, names[i]), (void*)GetProcAddress((HMODULE)p.handle(), names[i]));
    }
    // QVMCI_PLAYW and QVMCI_PLAYA: one function; all others distinct.
    EXPECT_EQ(table.entries[8].address, table.entries[9].address);
    for (size_t i = 0; i < 19; ++i) {
        for (size_t j = i + 1; j < 19; ++j) {
            if (i == 8 && j == 9) continue;
            EXPECT_NE(table.entries[i].address, table.entries[j].address) << i << " " << j;
        }
    }
    // Confirms that the DLL imports only system DLLs.
    qvtest::ExpectOnlySystemImports(p.handle());
}

// Calls each export through CallStdcallChecked, with the arguments pushed as 32-bit words; an
// esp_delta of 0 means the stack pointer came back where it was, so the callee removed exactly its
// arguments.
TEST(QvmovDll, EveryExportRemovesItsArguments) {
    const MovExports& m = Mov();
    struct Call {
        const char* name;
        const void* fn;
        std::vector<uint32_t> args;
        int32_t result;
    };
    int32_t width = 0, height = 0, frames = 0;
    void* bits = nullptr;
    // These are the real DLL's results with no window, no file and no prior setup. DLLVER(0) gives
    // 1000, PLAY and SETPOS give -1 with no graph, and READY gives -1 after INIT because no stream
    // was loaded. The order keeps INIT before READY and each release after its player's calls.
    const Call calls[] = {
        {"QVMOV_DLLVER", (const void*)m.dllver, {0}, 1000},
        {"QVMOV_PLAY", (const void*)m.play, {0, 0, 1, 2, 3, 4, 256, 0}, -1},
        {"QVMOV_STOP", (const void*)m.stop, {}, 0},
        {"QVMOV_EVENT", (const void*)m.event, {}, 0},
        {"QVMOV_SETPOS", (const void*)m.setpos, {1, 2, 3, 4}, -1},
        {"QVMOV_SETVOLUME", (const void*)m.setvolume, {128}, 0},
        {"QVMOV_RELEASE", (const void*)m.release, {}, 0},
        {"QVMCI_STOP", (const void*)m.mci_stop, {}, 0},
        {"QVMCI_RELEASE", (const void*)m.mci_release, {}, 0},
        {"QVAVI_INIT", (const void*)m.avi_init, {}, 0},
        {"QVAVI_READY", (const void*)m.avi_ready,
         {0, (uint32_t)(uintptr_t)&width, (uint32_t)(uintptr_t)&height, (uint32_t)(uintptr_t)&frames,
          (uint32_t)(uintptr_t)&bits},
         -1},
        {"QVAVI_DRAW", (const void*)m.avi_draw, {0, 1, 1}, 0},
        {"QVAVI_CLOSE", (const void*)m.avi_close, {}, 0},
        {"QVAVI_RELEASE", (const void*)m.avi_release, {}, 0},
    };
    for (const Call& c : calls) {
        ASSERT_NE(c.fn, nullptr) << c.name;
        const qvhost::CheckedCall r = qvhost::CallStdcallChecked(c.fn, c.args);
        EXPECT_EQ(r.esp_delta, 0) << c.name;
        EXPECT_EQ((int32_t)r.result, c.result) << c.name;
    }
    // The exports with paths, on paths that do not exist.
    const char* missing = "Z:\\nonexistent\\none.avi";
    static const WCHAR missing_w[] = L"Z:\\nonexistent\\none.avi";
    for (const void* fn : {(const void*)m.mci_playa, (const void*)m.mci_playw})
        EXPECT_EQ(qvhost::CallStdcallChecked(fn, {0, (uint32_t)(uintptr_t)missing, 0, 0, 1, 1}).esp_delta, 0);
    EXPECT_EQ(qvhost::CallStdcallChecked((const void*)m.mci_setvolume, {128}).esp_delta, 0);
    EXPECT_EQ(qvhost::CallStdcallChecked((const void*)m.avi_loada, {(uint32_t)(uintptr_t)missing}).esp_delta, 0);
    EXPECT_EQ(qvhost::CallStdcallChecked((const void*)m.avi_loadw, {(uint32_t)(uintptr_t)missing_w}).esp_delta, 0);
}

}  // namespace
