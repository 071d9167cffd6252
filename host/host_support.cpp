/*
 * Loads plug-in shared libraries from the program's directory, resolves their exports, and calls
 * them through a small i386 assembly routine that also measures where the callee left the stack
 * pointer. KeepLoaded keeps one Plugin per name in a map that is never freed, so the references it
 * returns stay valid and the libraries stay mapped until the process exits. The remaining
 * functions are host-side helpers: heap blocks, whole-file reads, WAV and BMP writers that build
 * little-endian headers byte by byte, and, under Windows, walkers over a loaded module's export
 * and import directories.
 */
#include "host_support.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>

#ifndef _WIN32
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace qvhost {

// The mutex serializes lookups and insertions. try_emplace constructs a Plugin from name only when
// the key is absent, so a repeated name returns the same object without loading again, and
// std::map nodes never move, so earlier references survive later insertions.
Plugin& KeepLoaded(const char* name) {
    static std::mutex mutex;
    static auto* loaded = new std::map<std::string, Plugin>;  // never unloaded
    std::lock_guard<std::mutex> lock(mutex);
    return loaded->try_emplace(name, name).first->second;
}

std::string ProgramDir() {
#ifdef _WIN32
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    size_t cut = s.find_last_of("\\/");
#else
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // readlink does not add a terminating NUL and returns -1 on failure; a negative count yields
    // an empty string, which has no separator, so the function then returns an empty string.
    std::string s(path, n > 0 ? (size_t)n : 0);
    size_t cut = s.find_last_of('/');
#endif
    // Keeps the separator: for "/opt/x/qvhost" cut is 6 and the result is "/opt/x/".
    return cut == std::string::npos ? std::string() : s.substr(0, cut + 1);
}

// A failed load throws nothing: handle_ stays null and error_ holds the reason, so callers must
// check loaded().
Plugin::Plugin(const char* name) : name_(name) {
#ifdef _WIN32
    std::string path = ProgramDir() + name + ".dll";
    handle_ = (void*)LoadLibraryA(path.c_str());
    if (!handle_) error_ = path + ": LoadLibrary failed, error " + std::to_string(GetLastError());
#else
    std::string path = ProgramDir() + name + ".so";
    // RTLD_NOW resolves every symbol here, so a missing one fails the load instead of the first
    // call; RTLD_LOCAL keeps the plug-in's symbols out of the global scope.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) error_ = dlerror();
#endif
}

Plugin::~Plugin() {
#ifdef _WIN32
    if (handle_) FreeLibrary((HMODULE)handle_);
#else
    if (handle_) dlclose(handle_);
#endif
}

// Returns null for an unloaded plug-in. Windows looks up by ordinal and ignores name; other builds
// look up by name and ignore ordinal.
void* Plugin::Proc(int ordinal, const char* name) const {
    if (!handle_) return nullptr;
#ifdef _WIN32
    (void)name;
    return (void*)GetProcAddress((HMODULE)handle_, MAKEINTRESOURCEA(ordinal));
#else
    (void)ordinal;
    return dlsym(handle_, name);
#endif
}

// qv_call_stdcall(fn, args, count, &result): copies the arguments onto a
// 16-byte aligned stack, calls fn and returns the stack pointer after the
// call minus where a standard-convention callee leaves it.
extern "C" int32_t qv_call_stdcall(const void* fn, const uint32_t* args, int32_t count,
                                   uint64_t* result) __asm__("qv_call_stdcall");
// The routine saves the callee-saved registers, reserves 4*count bytes, rounds esp down to 16, and
// records in ebx where esp lands once a standard-convention callee pops its arguments. The loop
// copies from the last argument down, so args[0] sits at the lowest address. After the call,
// EDX:EAX goes to *result, and the return value is esp minus ebx: 0 when the callee popped its
// arguments, -4*count when it left them. Reloading esp from ebp undoes any imbalance before the
// saved registers are restored.
__asm__(
    ".text\n"
    ".globl qv_call_stdcall\n"
    "qv_call_stdcall:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl %ebx\n"
    "  movl 16(%ebp), %ecx\n"         // count
    "  movl 12(%ebp), %esi\n"         // args
    "  leal 0(,%ecx,4), %eax\n"
    "  subl %eax, %esp\n"
    "  andl $-16, %esp\n"
    "  leal (%esp,%eax), %ebx\n"      // where the callee must leave esp
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  movl (%esi,%ecx,4), %eax\n"
    "  movl %eax, (%esp,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  call *8(%ebp)\n"
    "  movl 20(%ebp), %ecx\n"
    "  movl %eax, (%ecx)\n"
    "  movl %edx, 4(%ecx)\n"
    "  movl %esp, %eax\n"
    "  subl %ebx, %eax\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %ebx\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

CheckedCall CallStdcallChecked(const void* fn, const std::vector<uint32_t>& args) {
    CheckedCall c{};
    c.esp_delta = qv_call_stdcall(fn, args.data(), (int32_t)args.size(), &c.result);
    return c;
}

void* HostHeapAlloc(size_t size) {
#ifdef _WIN32
    return HeapAlloc(GetProcessHeap(), 0, size);
#else
    return malloc(size);
#endif
}

void HostHeapFree(void* block) {
    if (block) ProcessHeap_Free(block);
}

// Reads 64 KiB chunks until fread returns 0. out is cleared only after the file opens, so a failed
// open leaves it untouched, while a read error can leave a partial file in it.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

namespace {
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back((uint8_t)x);
    v.push_back((uint8_t)(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}
// The body write is skipped for zero bytes, so a null body is accepted. fclose always runs and its
// failure also counts, because buffered data may be flushed only there.
bool WriteAll(const std::string& path, const std::vector<uint8_t>& head, const void* body, size_t bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(head.data(), 1, head.size(), f) == head.size() &&
              (bytes == 0 || fwrite(body, 1, bytes, f) == bytes);
    return fclose(f) == 0 && ok;
}
}  // namespace

bool WriteWav16(const std::string& path, const void* pcm, size_t bytes, int channels, int rate) {
    std::vector<uint8_t> h;
    const char* riff = "RIFF";
    h.insert(h.end(), riff, riff + 4);
    // The RIFF size counts everything after this field: the 36 header bytes that follow plus the
    // data.
    Put32(h, (uint32_t)(36 + bytes));
    const char* wavefmt = "WAVEfmt ";
    h.insert(h.end(), wavefmt, wavefmt + 8);
    Put32(h, 16);
    Put16(h, 1);
    Put16(h, (uint32_t)channels);
    Put32(h, (uint32_t)rate);
    // For 16-bit samples at 48000 Hz stereo, the byte rate is 192000 and the block align is 4
    // bytes per frame.
    Put32(h, (uint32_t)(rate * channels * 2));
    Put16(h, (uint32_t)(channels * 2));
    Put16(h, 16);
    const char* data = "data";
    h.insert(h.end(), data, data + 4);
    Put32(h, (uint32_t)bytes);
    return WriteAll(path, h, pcm, bytes);
}

bool WriteBmp32(const std::string& path, const Pixel32* pixels, int width, int height, int stride_bytes) {
    const size_t row = (size_t)width * 4;
    const size_t image = row * (size_t)height;
    std::vector<uint8_t> h;
    Put16(h, 0x4D42);  // "BM"
    Put32(h, (uint32_t)(14 + 40 + image));
    Put32(h, 0);
    Put32(h, 14 + 40);
    Put32(h, 40);
    Put32(h, (uint32_t)width);
    Put32(h, (uint32_t)-height);  // top-down rows
    Put16(h, 1);
    Put16(h, 32);
    Put32(h, 0);  // BI_RGB
    Put32(h, (uint32_t)image);
    Put32(h, 2835);
    Put32(h, 2835);
    Put32(h, 0);
    Put32(h, 0);
    std::vector<uint8_t> body(image);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(pixels);
    // The offset is computed in ptrdiff_t so a negative stride_bytes steps backward through
    // bottom-up input. Rows are packed at width*4 bytes with no padding.
    for (int y = 0; y < height; ++y) memcpy(&body[row * y], src + (ptrdiff_t)stride_bytes * y, row);
    return WriteAll(path, h, body.data(), body.size());
}

#ifdef _WIN32
// Entries with a zero address are gaps in the ordinal range and are skipped. An ordinal is Base
// plus the index, so with Base 1, index 0 is ordinal 1. A name is attached by scanning the
// name-ordinal array, which holds unbiased indices, for i.
ExportTable ReadExportTable(void* module) {
    ExportTable t;
    auto base = static_cast<const uint8_t*>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0) return t;
    auto exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    t.ordinal_base = exp->Base;
    auto functions = reinterpret_cast<const uint32_t*>(base + exp->AddressOfFunctions);
    auto names = reinterpret_cast<const uint32_t*>(base + exp->AddressOfNames);
    auto name_ordinals = reinterpret_cast<const uint16_t*>(base + exp->AddressOfNameOrdinals);
    for (uint32_t i = 0; i < exp->NumberOfFunctions; ++i) {
        if (functions[i] == 0) continue;
        ExportEntry e;
        e.ordinal = exp->Base + i;
        e.address = base + functions[i];
        for (uint32_t k = 0; k < exp->NumberOfNames; ++k)
            if (name_ordinals[k] == i) e.name = reinterpret_cast<const char*>(base + names[k]);
        t.entries.push_back(e);
    }
    return t;
}

// The descriptor list ends at the first entry whose Name is zero. Names are upper-cased so they
// compare equal whatever case the linker wrote.
std::vector<std::string> ReadImportedDlls(void* module) {
    std::vector<std::string> dlls;
    auto base = static_cast<const uint8_t*>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return dlls;
    for (auto imp = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
        std::string name = reinterpret_cast<const char*>(base + imp->Name);
        for (char& ch : name) ch = (char)toupper((unsigned char)ch);
        dlls.push_back(name);
    }
    return dlls;
}
#endif

}  // namespace qvhost
