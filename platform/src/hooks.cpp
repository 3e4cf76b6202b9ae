#include "hooks.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "thread_annotations.h"

namespace binder_host {
namespace hooks_detail {

// __thread rather than thread_local: a namespace-scope thread_local used from another
// source is reached through an initialisation wrapper, which the entry path would pay.
__thread ThreadCounts* tCounts __attribute__((tls_model("initial-exec"))) = nullptr;
std::atomic<bool> gHooksArmed{false};

}  // namespace hooks_detail

namespace {

using hooks_detail::ThreadCounts;
static_assert(std::is_trivially_destructible_v<ThreadCounts>,
              "a block is freed without its destructor");

// Every thread's block, and the totals of the threads that ended or have no block. Constant-
// initialised and trivially destructible, so that it serves calls made before dynamic
// initialisation and during static destruction alike.
struct CountRegistry {
    Mutex mutex;
    ThreadCounts* threads GUARDED_BY(mutex) = nullptr;
    // Folded into under the lock when a thread ends; added to without it, atomically, by
    // threads that count without a block of their own.
    ThreadCounts shared{};
    // The totals at the last reset, which the call counts are given relative to: the
    // blocks belong to their threads, so a reset cannot clear them.
    uint64_t callsAtReset[kFunctionCount] GUARDED_BY(mutex) = {};
    uint64_t nullCallsAtReset[kFunctionCount] GUARDED_BY(mutex) = {};
};
CountRegistry gCounts;

// The thread's block has been folded into the shared totals: what it counts from now on
// goes there.
__thread bool tCountsEnded __attribute__((tls_model("initial-exec"))) = false;

template <typename T, size_t N>
T total(std::atomic<T> (ThreadCounts::*field)[N], size_t index) REQUIRES(gCounts.mutex) {
    T sum = (gCounts.shared.*field)[index].load(std::memory_order_relaxed);
    for (const ThreadCounts* counts = gCounts.threads; counts != nullptr; counts = counts->next) {
        sum += (counts->*field)[index].load(std::memory_order_relaxed);
    }
    return sum;
}

void retireThreadCounts() {
    ThreadCounts* const counts = hooks_detail::tCounts;
    hooks_detail::tCounts = nullptr;
    tCountsEnded = true;
    if (counts == nullptr) return;
    MutexLock lock(gCounts.mutex);
    for (ThreadCounts** link = &gCounts.threads; *link != nullptr; link = &(*link)->next) {
        if (*link == counts) {
            *link = counts->next;
            break;
        }
    }
    for (size_t i = 0; i < kFunctionCount; ++i) {
        gCounts.shared.calls[i].fetch_add(counts->calls[i].load(std::memory_order_relaxed),
                                          std::memory_order_relaxed);
        gCounts.shared.nullCalls[i].fetch_add(counts->nullCalls[i].load(std::memory_order_relaxed),
                                              std::memory_order_relaxed);
    }
    for (size_t i = 0; i < kLiveTypeCount; ++i) {
        gCounts.shared.live[i].fetch_add(counts->live[i].load(std::memory_order_relaxed),
                                         std::memory_order_relaxed);
    }
    std::free(counts);
}

// Folds the thread's block away when the thread ends. Made when the block is (a
// thread-local with a destructor costs a check on every use, which the entry path does not
// pay this way).
struct CountsReaper {
    ~CountsReaper() { retireThreadCounts(); }
};

// The calling thread's block, made on its first count; null once it has ended, or when
// there is no memory for one (the next count tries again).
ThreadCounts* threadCounts() {
    if (hooks_detail::tCounts != nullptr) return hooks_detail::tCounts;
    if (tCountsEnded) return nullptr;
    // From malloc, not operator new: a program may replace the global operator new (and
    // count what it hands out), and the counts are no allocation of its own.
    void* storage = std::malloc(sizeof(ThreadCounts));
    if (storage == nullptr) return nullptr;
    auto* counts = new (storage) ThreadCounts{};
    {
        MutexLock lock(gCounts.mutex);
        counts->next = gCounts.threads;
        gCounts.threads = counts;
    }
    static thread_local CountsReaper reaper;
    (void)&reaper;
    hooks_detail::tCounts = counts;
    return counts;
}

// A child of fork() keeps only the forking thread, so the registry's lock must not be
// held by another thread at that moment. The child keeps the other threads' blocks, and
// their counts, as it keeps everything else of the parent's memory.
void lockCountsForFork() ACQUIRE(gCounts.mutex) { gCounts.mutex.lock(); }
void unlockCountsAfterFork() RELEASE(gCounts.mutex) { gCounts.mutex.unlock(); }
[[maybe_unused]] const int kCountsForkHandlers =
        pthread_atfork(lockCountsForFork, unlockCountsAfterFork, unlockCountsAfterFork);

constexpr const char* kFunctionNames[] = {
#define BINDER_HOST_FN_NAME(name) #name,
        BINDER_HOST_C_FUNCTIONS(BINDER_HOST_FN_NAME)
#undef BINDER_HOST_FN_NAME
};
static_assert(sizeof(kFunctionNames) / sizeof(kFunctionNames[0]) == kFunctionCount);

constexpr const char* kLiveTypeNames[kLiveTypeCount] = {"AIBinder", "AIBinder_Weak", "AParcel",
                                                        "AStatus"};

struct ArmedFailure {
    bool armed = false;
    uint32_t callsToSkip = 0;
    binder_status_t status = STATUS_OK;
};

// Arming and firing are rare next to counted calls, so one lock for all of them is enough;
// gAnyFailureArmed keeps observed calls away from it while nothing is armed, and
// gHooksArmed every call while no observer is installed either. Both flags and the
// observer change under the lock.
Mutex gFailureMutex;
ArmedFailure gFailures[kFunctionCount] GUARDED_BY(gFailureMutex);
size_t gArmedCount GUARDED_BY(gFailureMutex) = 0;
std::atomic<CallObserver> gObserver{nullptr};
std::atomic<bool> gAnyFailureArmed{false};

void publishArmedLocked() REQUIRES(gFailureMutex) {
    const bool anyFailure = gArmedCount > 0;
    gAnyFailureArmed.store(anyFailure, std::memory_order_relaxed);
    hooks_detail::gHooksArmed.store(
            anyFailure || gObserver.load(std::memory_order_relaxed) != nullptr,
            std::memory_order_relaxed);
}

// Consumes one armed failure of fn, if any.
Refusal takeFailure(Fn fn) {
    MutexLock lock(gFailureMutex);
    ArmedFailure& failure = gFailures[static_cast<size_t>(fn)];
    if (!failure.armed) return {};
    if (failure.callsToSkip > 0) {
        --failure.callsToSkip;
        return {};
    }
    failure.armed = false;
    --gArmedCount;
    publishArmedLocked();
    return Refusal{true, failure.status};
}

}  // namespace

int functionIndex(const char* name) {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < kFunctionCount; ++i) {
        if (std::strcmp(kFunctionNames[i], name) == 0) return static_cast<int>(i);
    }
    return -1;
}

const char* functionName(Fn fn) { return kFunctionNames[static_cast<size_t>(fn)]; }

void hooks_detail::countCallSlow(Fn fn, bool nullFirst) {
    const size_t slot = static_cast<size_t>(fn);
    if (ThreadCounts* counts = threadCounts()) {
        addOwn<uint64_t>(counts->calls[slot], 1);
        if (nullFirst) addOwn<uint64_t>(counts->nullCalls[slot], 1);
        return;
    }
    gCounts.shared.calls[slot].fetch_add(1, std::memory_order_relaxed);
    if (nullFirst) gCounts.shared.nullCalls[slot].fetch_add(1, std::memory_order_relaxed);
}

void hooks_detail::countLiveSlow(LiveType type, int64_t delta) {
    const auto slot = static_cast<size_t>(type);
    if (ThreadCounts* counts = threadCounts()) {
        addOwn<int64_t>(counts->live[slot], delta);
        return;
    }
    gCounts.shared.live[slot].fetch_add(delta, std::memory_order_relaxed);
}

uint64_t callCount(const char* name) {
    const int index = functionIndex(name);
    if (index < 0) return 0;
    MutexLock lock(gCounts.mutex);
    const auto slot = static_cast<size_t>(index);
    return total(&ThreadCounts::calls, slot) - gCounts.callsAtReset[slot];
}

uint64_t nullCallCount(const char* name) {
    const int index = functionIndex(name);
    if (index < 0) return 0;
    MutexLock lock(gCounts.mutex);
    const auto slot = static_cast<size_t>(index);
    return total(&ThreadCounts::nullCalls, slot) - gCounts.nullCallsAtReset[slot];
}

void resetCallCounts() {
    MutexLock lock(gCounts.mutex);
    for (size_t i = 0; i < kFunctionCount; ++i) {
        gCounts.callsAtReset[i] = total(&ThreadCounts::calls, i);
        gCounts.nullCallsAtReset[i] = total(&ThreadCounts::nullCalls, i);
    }
}

void setCallObserver(CallObserver observer) {
    MutexLock lock(gFailureMutex);
    gObserver.store(observer, std::memory_order_release);
    publishArmedLocked();
}

void failCall(const char* name, uint32_t callsToSkip, binder_status_t status) {
    const int index = functionIndex(name);
    if (index < 0) return;
    MutexLock lock(gFailureMutex);
    ArmedFailure& failure = gFailures[index];
    if (!failure.armed) ++gArmedCount;
    failure = ArmedFailure{true, callsToSkip, status};
    publishArmedLocked();
}

void clearFailures() {
    MutexLock lock(gFailureMutex);
    for (ArmedFailure& failure : gFailures) failure = ArmedFailure{};
    gArmedCount = 0;
    publishArmedLocked();
}

Refusal hooks_detail::enterArmed(Fn fn, const void* first) {
    if (CallObserver observer = gObserver.load(std::memory_order_acquire)) {
        observer(functionName(fn), first);
    }
    if (!gAnyFailureArmed.load(std::memory_order_relaxed)) return {};
    return takeFailure(fn);
}

int64_t liveCount(const char* type) {
    if (type == nullptr) return -1;
    for (int i = 0; i < kLiveTypeCount; ++i) {
        if (std::strcmp(kLiveTypeNames[i], type) == 0) {
            MutexLock lock(gCounts.mutex);
            return total(&ThreadCounts::live, static_cast<size_t>(i));
        }
    }
    return -1;
}

}  // namespace binder_host
