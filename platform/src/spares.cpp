#include "spares.h"

#include <atomic>
#include <chrono>
#include <new>
#include <utility>

#include "thread_annotations.h"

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

using Buffer = ByteBuffer;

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

namespace {

using Clock = std::chrono::steady_clock;

// The process's large buffers. Made once and never destroyed, like the other singletons:
// parcels may be dropped during static destruction.
class LargeBuffers {
public:
    static LargeBuffers& instance() {
        static LargeBuffers* buffers = new LargeBuffers;
        return *buffers;
    }

    void take(Buffer* buffer, std::size_t atLeast) EXCLUDES(mutex_) {
        if (count_.load(std::memory_order_relaxed) == 0) return;
        MutexLock lock(mutex_);
        releaseIdleLocked(Clock::now());
        std::size_t best = kMaxKeptLargeBuffers;
        for (std::size_t i = 0; i < count(); ++i) {
            const std::size_t capacity = slots_[i].buffer.capacity();
            if (capacity >= atLeast &&
                (best == kMaxKeptLargeBuffers || capacity < slots_[best].buffer.capacity())) {
                best = i;
            }
        }
        if (best == kMaxKeptLargeBuffers) return;
        bytes_ -= slots_[best].buffer.capacity();
        Buffer taken;
        taken.swap(slots_[best].buffer);
        removeLocked(best);
        *buffer = std::move(taken);  // frees what *buffer held, if anything
    }

    void give(Buffer& buffer) EXCLUDES(mutex_) {
        const Clock::time_point now = Clock::now();
        Buffer freed;  // outside the lock
        MutexLock lock(mutex_);
        releaseIdleLocked(now);
        const std::size_t capacity = buffer.capacity();
        if (count() == kMaxKeptLargeBuffers || bytes_ + capacity > kMaxKeptLargeBufferBytes) {
            freed.swap(buffer);
            return;
        }
        Slot& slot = slots_[count()];
        slot.buffer.swap(buffer);
        slot.givenAt = now;
        bytes_ += capacity;
        count_.store(count() + 1, std::memory_order_relaxed);
    }

    void releaseIdle() EXCLUDES(mutex_) {
        if (count_.load(std::memory_order_relaxed) == 0) return;
        MutexLock lock(mutex_);
        releaseIdleLocked(Clock::now());
    }

    int msUntilIdle() EXCLUDES(mutex_) {
        if (count_.load(std::memory_order_relaxed) == 0) return -1;
        MutexLock lock(mutex_);
        if (count() == 0) return -1;
        Clock::time_point oldest = slots_[0].givenAt;
        for (std::size_t i = 1; i < count(); ++i) oldest = std::min(oldest, slots_[i].givenAt);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                oldest + std::chrono::milliseconds(kKeptLargeBufferIdleMs) - Clock::now());
        // Rounded up, so that the waker finds the buffer idle rather than a moment early.
        return static_cast<int>(std::max<int64_t>(left.count() + 1, 0));
    }

    std::size_t bytes() EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return bytes_;
    }

private:
    struct Slot {
        Buffer buffer;
        Clock::time_point givenAt;
    };

    std::size_t count() const REQUIRES(mutex_) { return count_.load(std::memory_order_relaxed); }

    void releaseIdleLocked(Clock::time_point now) REQUIRES(mutex_) {
        const auto idle = std::chrono::milliseconds(kKeptLargeBufferIdleMs);
        for (std::size_t i = count(); i-- > 0;) {
            if (now - slots_[i].givenAt < idle) continue;
            bytes_ -= slots_[i].buffer.capacity();
            slots_[i].buffer.reset();
            removeLocked(i);
        }
    }

    // The last slot moves into slot i.
    void removeLocked(std::size_t i) REQUIRES(mutex_) {
        const std::size_t last = count() - 1;
        if (i != last) {
            slots_[i].buffer.swap(slots_[last].buffer);
            slots_[i].givenAt = slots_[last].givenAt;
        }
        count_.store(last, std::memory_order_relaxed);
    }

    Mutex mutex_;
    Slot slots_[kMaxKeptLargeBuffers] GUARDED_BY(mutex_);
    // Written under mutex_ only; read without it to skip the lock when nothing is kept.
    std::atomic<std::size_t> count_{0};
    std::size_t bytes_ GUARDED_BY(mutex_) = 0;
};

}  // namespace

void takeSpareBuffer(Buffer* buffer, std::size_t atLeast) noexcept {
    if (atLeast > kMaxSpareBufferCapacity) {
        LargeBuffers::instance().take(buffer, atLeast);
        return;
    }
    ThreadSpares& s = tSpares;
    if (s.bufferCount == 0) return;
    Buffer* kept = s.buffer(--s.bufferCount);
    *buffer = std::move(*kept);
    kept->~Buffer();
}

void giveSpareBuffer(Buffer& buffer) noexcept {
    const std::size_t capacity = buffer.capacity();
    if (capacity == 0) return;
    if (capacity > kMaxSpareBufferCapacity) {
        LargeBuffers::instance().give(buffer);
        return;
    }
    ThreadSpares* s = sparesForGiving();
    if (s == nullptr || s->bufferCount == kBufferSlots) return;
    new (s->buffers[s->bufferCount++]) Buffer(std::move(buffer));
}

void releaseIdleBuffers() noexcept { LargeBuffers::instance().releaseIdle(); }
int msUntilIdleBuffer() noexcept { return LargeBuffers::instance().msUntilIdle(); }
std::size_t keptLargeBufferBytes() noexcept { return LargeBuffers::instance().bytes(); }

}  // namespace binder_host
