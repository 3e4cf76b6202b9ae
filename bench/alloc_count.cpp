#include "alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "bench_config.h"

// glibc's own entry points. Forwarding to them rather than to dlsym(RTLD_NEXT, "malloc")
// avoids the recursion of dlsym itself allocating before the pointer is known, and works
// from the first allocation the dynamic loader makes on the program's behalf.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Constant-initialised: the loader may allocate before any constructor of this program.
std::atomic<bool> countingOn{false};
std::atomic<uint64_t> allocations{0};

inline void count() {
    if (countingOn.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

namespace orvek_bench {

void setAllocCounting(bool on) { countingOn.store(on, std::memory_order_relaxed); }

uint64_t allocCount() { return allocations.load(std::memory_order_relaxed); }

bool answerAllocQuery(int32_t value, std::vector<uint8_t>* out) {
    if (value != kAllocQueryStart && value != kAllocQueryStop) return false;
    if (value == kAllocQueryStart) setAllocCounting(true);
    uint64_t count = allocCount();
    if (value == kAllocQueryStop) setAllocCounting(false);
    out->resize(sizeof count);
    std::memcpy(out->data(), &count, sizeof count);
    return true;
}

}  // namespace orvek_bench

// The replacements. free needs none: every block still comes from glibc's allocator.
extern "C" {

void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}

void* calloc(size_t count_, size_t size) {
    count();
    return __libc_calloc(count_, size);
}

void* realloc(void* pointer, size_t size) {
    // Growing in place is still a request to the allocator; count it like the others.
    count();
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    count();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
