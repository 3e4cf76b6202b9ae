#include "spares.h"

#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define BINDER_HOST_POISON(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define BINDER_HOST_UNPOISON(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define BINDER_HOST_POISON(block, size) ((void)(block), (void)(size))
#define BINDER_HOST_UNPOISON(block, size) ((void)(block), (void)(size))
#endif

namespace binder_host {
namespace {

// Two of each: a call holds its request and its reply (and a proxy holds the reply's
// status while it makes its own) at the same time.
constexpr std::size_t kBlockSlots = 2;
constexpr std::size_t kBufferSlots = 2;

using Buffer = std::vector<uint8_t>;

// Blocks of one size class. The size is checked on every use, so a type that changes
// size (a derived class) simply bypasses the shelf.
struct BlockShelf {
    void* blocks[kBlockSlots];
    std::size_t count;
    std::size_t size;

    void* take(std::size_t wanted) {
        if (count > 0 && size == wanted) {
            void* block = blocks[--count];
            BINDER_HOST_UNPOISON(block, wanted);
            return block;
        }
        return nullptr;
    }
    bool give(void* block, std::size_t given) {
        if (count == kBlockSlots || (count > 0 && size != given)) return false;
        size = given;
        BINDER_HOST_POISON(block, given);
        blocks[count++] = block;
        return true;
    }
    void freeAll() {
        while (count > 0) {
            void* block = blocks[--count];
            BINDER_HOST_UNPOISON(block, size);
            ::operator delete(block);
        }
    }
};

// Trivially destructible and zero-initialised, so that it needs no initialisation on a
// thread's first use and stays readable to the very end of the thread: the buffers live
// in raw slots, constructed when kept and destroyed when taken. The initial-exec model
// makes each use a plain load off the thread pointer instead of a call to the dynamic
// linker, which matters on a path that runs a dozen times per call.
struct ThreadSpares {
    BlockShelf parcels;
    BlockShelf statuses;
    alignas(Buffer) unsigned char buffers[kBufferSlots][sizeof(Buffer)];
    std::size_t bufferCount;
    bool reaperArmed;  // the thread's SparesReaper exists
    bool gone;         // the reaper has run: what is dropped now goes to the allocator

    Buffer* buffer(std::size_t i) { return std::launder(reinterpret_cast<Buffer*>(buffers[i])); }
};

__attribute__((tls_model("initial-exec"))) thread_local ThreadSpares tSpares{};

// Frees what the thread kept when it ends. Made on the thread's first give (a
// thread-local with a destructor costs a check on every use, which the common path does
// not pay this way).
struct SparesReaper {
    ~SparesReaper() {
        ThreadSpares& s = tSpares;
        s.gone = true;
        s.parcels.freeAll();
        s.statuses.freeAll();
        while (s.bufferCount > 0) s.buffer(--s.bufferCount)->~Buffer();
    }
};

// Null once the thread is ending; arms the reaper on first use.
ThreadSpares* sparesForGiving() {
    ThreadSpares& s = tSpares;
    if (s.gone) return nullptr;
    if (!s.reaperArmed) {
        static thread_local SparesReaper reaper;
        (void)&reaper;
        s.reaperArmed = true;
    }
    return &s;
}

void* take(BlockShelf ThreadSpares::*shelf, std::size_t size) {
    if (void* block = (tSpares.*shelf).take(size)) return block;
    return ::operator new(size);
}

void give(BlockShelf ThreadSpares::*shelf, void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    ThreadSpares* s = sparesForGiving();
    if (s != nullptr && (s->*shelf).give(block, size)) return;
    ::operator delete(block);
}

}  // namespace

void* takeParcelBlock(std::size_t size) { return take(&ThreadSpares::parcels, size); }
void giveParcelBlock(void* block, std::size_t size) noexcept {
    give(&ThreadSpares::parcels, block, size);
}
void* takeStatusBlock(std::size_t size) { return take(&ThreadSpares::statuses, size); }
void giveStatusBlock(void* block, std::size_t size) noexcept {
    give(&ThreadSpares::statuses, block, size);
}

void takeSpareBuffer(std::vector<uint8_t>* buffer) noexcept {
    ThreadSpares& s = tSpares;
    if (s.bufferCount == 0) return;
    Buffer* kept = s.buffer(--s.bufferCount);
    buffer->swap(*kept);
    kept->~Buffer();
}

void giveSpareBuffer(std::vector<uint8_t>& buffer) noexcept {
    const std::size_t capacity = buffer.capacity();
    if (capacity == 0 || capacity > kMaxSpareBufferCapacity) return;
    ThreadSpares* s = sparesForGiving();
    if (s == nullptr || s->bufferCount == kBufferSlots) return;
    new (s->buffers[s->bufferCount++]) Buffer(std::move(buffer));
}

}  // namespace binder_host
