// Pieces shared by the fuzz drivers: the input's tail read as the host's
// script, host memory with guard bytes, and the check that stops a run.
//
// A driver acts as the host does, through the plug-in's exports, and is used
// twice: linked with the plug-in's code into a libFuzzer target (clang,
// ASan, UBSan), and by the replay test, which calls the real DLL or .so.
#ifndef QV_FUZZ_SUPPORT_H
#define QV_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

// A broken promise of the plug-in: report it and stop, as a sanitizer does.
#define QV_FUZZ_CHECK(cond)                                                           \
    do {                                                                              \
        if (!(cond)) {                                                                \
            fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
            fflush(stderr);                                                           \
            abort();                                                                  \
        }                                                                             \
    } while (0)

namespace qvfuzz {

// Reads values from the end of the input backwards; what is left in front is
// the media. Past the front every value reads as 0, so any input is a script.
class TailReader {
public:
    TailReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t U8() { return size_ ? data_[--size_] : 0; }
    uint16_t U16() { return (uint16_t)(U8() | U8() << 8); }
    uint32_t U32() { return (uint32_t)U16() | (uint32_t)U16() << 16; }

    // The bytes in front of everything read so far.
    std::vector<uint8_t> Rest() const { return std::vector<uint8_t>(data_, data_ + size_); }

private:
    const uint8_t* data_;
    size_t size_;
};

// The media in a heap block of exactly its size, so that the sanitizers see
// any read beyond it (the input's own block goes on into the script).
class Media {
public:
    explicit Media(const std::vector<uint8_t>& bytes) : size_(bytes.size()) {
        data_ = static_cast<uint8_t*>(malloc(size_ ? size_ : 1));
        if (size_) memcpy(data_, bytes.data(), size_);
    }
    ~Media() { free(data_); }
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_;
    size_t size_;
};

// Guard bytes after a host block: the codec libraries beneath the plug-ins are
// not instrumented, so a write of theirs past the host's memory is caught by
// checking these bytes after each call instead.
const size_t kGuardBytes = 256;
const uint8_t kGuardByte = 0xA5;

inline void FillGuard(uint8_t* guard, size_t n = kGuardBytes) { memset(guard, kGuardByte, n); }
inline bool GuardIntact(const uint8_t* guard, size_t n = kGuardBytes) {
    for (size_t i = 0; i < n; ++i)
        if (guard[i] != kGuardByte) return false;
    return true;
}

// A host buffer of `size` bytes followed by guard bytes, from an allocator
// of the host's choice (the process heap where the plug-in may free it).
class GuardedBuffer {
public:
    typedef void* (*AllocFn)(size_t);
    typedef void (*FreeFn)(void*);
    GuardedBuffer(AllocFn alloc, FreeFn release) : alloc_(alloc), free_(release) {}
    ~GuardedBuffer() { Reset(); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* Allocate(size_t size) {
        Reset();
        block_ = static_cast<uint8_t*>(alloc_(size + kGuardBytes));
        QV_FUZZ_CHECK(block_ != nullptr);
        size_ = size;
        memset(block_, 0, size);
        FillGuard(block_ + size);
        return block_;
    }
    // The plug-in took the block (and freed it): forget it.
    void Disown() { block_ = nullptr; }
    void Reset() {
        if (block_) free_(block_);
        block_ = nullptr;
    }
    uint8_t* data() const { return block_; }
    size_t size() const { return size_; }
    bool Intact() const { return !block_ || GuardIntact(block_ + size_); }

private:
    AllocFn alloc_;
    FreeFn free_;
    uint8_t* block_ = nullptr;
    size_t size_ = 0;
};

}  // namespace qvfuzz

#endif
