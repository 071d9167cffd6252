// The libFuzzer entry of a target. Besides the sanitizers' own reports, a
// run that leaves heap blocks behind is a leak. LeakSanitizer cannot run
// where the i386 programs are emulated, so the heap is counted instead: a
// run that ends with more allocated than it began with is run again with
// every allocation tracked, and the blocks that the second run leaves are
// reported with the stacks that allocated them (a first growth may be a
// library's one-time setup). A target may name functions of its codec
// library whose own leaks are known and outside the plug-in's reach. The
// stacks come from the unwinder of the C library (backtrace), which also
// walks the codec libraries, built without frame pointers.
#ifndef QV_FUZZ_TARGET_H
#define QV_FUZZ_TARGET_H

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sanitizer/allocator_interface.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace qvfuzz {

typedef void (*DriveFn)(const uint8_t* data, size_t size);

// Blocks allocated and not yet freed while tracking is on: an open-addressing
// set that never allocates (the hooks run inside malloc and free), under a
// spin lock, since the codec libraries' worker threads allocate too.
class LiveBlocks {
public:
    static LiveBlocks& Get() {
        static LiveBlocks blocks;
        return blocks;
    }
    void Start() {
        void* warm[1];
        backtrace(warm, 1);  // loads the unwinder before the hooks need it
        memset(slots_, 0, sizeof slots_);
        overflow_ = false;
        on_ = true;
    }
    void Stop() { on_ = false; }
    void Add(const volatile void* p) {
        if (!on_ || !p || (unwinding_ && pthread_equal(unwinder_, pthread_self()))) return;
        Lock();
        for (size_t i = Hash(p), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n)
            if (slots_[i] == kFree || slots_[i] == kGone) {
                slots_[i] = (uintptr_t)p;
                unwinder_ = pthread_self();  // the unwinder may allocate: not tracked
                unwinding_ = true;
                depth_[i] = backtrace(stacks_[i], kDepth);
                unwinding_ = false;
                Unlock();
                return;
            }
        overflow_ = true;
        Unlock();
    }
    void Remove(const volatile void* p) {
        if (!on_ || !p || (unwinding_ && pthread_equal(unwinder_, pthread_self()))) return;
        Lock();
        for (size_t i = Hash(p), n = 0; n < kSlots && slots_[i] != kFree; i = (i + 1) % kSlots, ++n)
            if (slots_[i] == (uintptr_t)p) {
                slots_[i] = kGone;
                break;
            }
        Unlock();
    }
    // f(block, stack, depth) for each block still allocated.
    template <class F> void ForEach(F f) const {
        for (size_t i = 0; i < kSlots; ++i)
            if (slots_[i] != kFree && slots_[i] != kGone) f(reinterpret_cast<void*>(slots_[i]), stacks_[i], depth_[i]);
    }
    bool overflow() const { return overflow_; }

private:
    static const size_t kSlots = 1 << 16;
    static const uintptr_t kFree = 0, kGone = 1;  // an empty slot, a freed block's slot
    static size_t Hash(const volatile void* p) { return ((uintptr_t)p >> 3) * 2654435761u % kSlots; }
    void Lock() {
        while (__atomic_test_and_set(&lock_, __ATOMIC_ACQUIRE)) {
        }
    }
    void Unlock() { __atomic_clear(&lock_, __ATOMIC_RELEASE); }

    static const int kDepth = 24;
    uintptr_t slots_[kSlots];
    void* stacks_[kSlots][kDepth];
    int depth_[kSlots];
    volatile bool on_ = false;
    bool overflow_ = false;
    bool lock_ = false;
    volatile bool unwinding_ = false;
    pthread_t unwinder_;
};

inline const char* FunctionName(void* pc) {
    Dl_info info;
    return dladdr(pc, &info) && info.dli_sname ? info.dli_sname : "?";
}

// Whether a stack passes through one of the named functions.
inline bool Under(void* const* stack, int depth, const char* const* functions) {
    for (int i = 0; i < depth; ++i)
        for (const char* const* f = functions; *f; ++f)
            if (strcmp(FunctionName(stack[i]), *f) == 0) return true;
    return false;
}

inline int RunCheckingLeaks(DriveFn drive, const uint8_t* data, size_t size, const char* const* known_leaks) {
    static bool hooks = __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void* p, size_t) { LiveBlocks::Get().Add(p); },
        [](const volatile void* p) { LiveBlocks::Get().Remove(p); });
    (void)hooks;
    const size_t before = __sanitizer_get_current_allocated_bytes();
    drive(data, size);
    if (__sanitizer_get_current_allocated_bytes() <= before) return 0;

    LiveBlocks& live = LiveBlocks::Get();
    live.Start();
    drive(data, size);
    live.Stop();
    size_t leaked = 0, known = 0;
    live.ForEach([&](void* block, void* const* stack, int depth) {
        if (!__sanitizer_get_ownership(block)) return;
        const size_t bytes = __sanitizer_get_allocated_size(block);
        // glibc keeps the thread-local storage of ended threads with their
        // cached stacks, for the next thread: not a leak of the plug-in's
        static const char* const runtime[] = {"_dl_allocate_tls", nullptr};
        if (Under(stack, depth, known_leaks) || Under(stack, depth, runtime)) {
            known += bytes;
            return;
        }
        leaked += bytes;
        fprintf(stderr, "==leak== %zu bytes at %p stay allocated after the run, allocated by:\n", bytes, block);
        for (int i = 0; i < depth; ++i) {
            Dl_info info;
            const char* module = dladdr(stack[i], &info) && info.dli_fname ? info.dli_fname : "?";
            fprintf(stderr, "    #%d %p %s (%s)\n", i, stack[i], FunctionName(stack[i]), module);
        }
    });
    static bool told = false;
    if (known && !told) {
        fprintf(stderr, "==leak== %zu bytes left by known leaks of the libraries (ignored from now on)\n", known);
        told = true;
    }
    if (leaked || live.overflow()) {
        fprintf(stderr, "==leak== %zu bytes leaked%s\n", leaked, live.overflow() ? " (tracking overflowed)" : "");
        fflush(stderr);
        abort();
    }
    return 0;
}

}  // namespace qvfuzz

// QV_FUZZ_TARGET(drive, known-leak function names..., nullptr)
#define QV_FUZZ_TARGET(drive, ...)                                                \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {   \
        static const char* const known_leaks[] = {__VA_ARGS__};                   \
        return qvfuzz::RunCheckingLeaks(drive, data, size, known_leaks);         \
    }

#endif
