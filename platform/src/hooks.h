// Test hooks behind <binder_host/testing.h>: per-function call counts, the call observer,
// failure injection and the live object counts.
//
// Every counted C API function has a fixed slot (Fn). Each thread counts its own calls and
// the objects it makes and destroys in a block of its own, which only that thread writes:
// a relaxed load and store, never a locked read-modify-write, which would cost every C
// call (and so a proxy call, which makes a dozen) a full memory barrier. The entry path
// then adds one load of the flag that says whether an observer is installed or a failure
// armed; only that flag being set sends a call to the slow path. The readers sum every
// thread's block under a lock. Everything here may be used from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <android/binder_status.h>

// Every counted C function, in one list, so that the slot enum and the name table cannot
// drift apart.
#define BINDER_HOST_C_FUNCTIONS(X)                 \
    X(AStatus_newOk)                               \
    X(AStatus_fromExceptionCode)                   \
    X(AStatus_fromExceptionCodeWithMessage)        \
    X(AStatus_fromServiceSpecificError)            \
    X(AStatus_fromServiceSpecificErrorWithMessage) \
    X(AStatus_fromStatus)                          \
    X(AStatus_isOk)                                \
    X(AStatus_getExceptionCode)                    \
    X(AStatus_getServiceSpecificError)             \
    X(AStatus_getStatus)                           \
    X(AStatus_getMessage)                          \
    X(AStatus_getDescription)                      \
    X(AStatus_deleteDescription)                   \
    X(AStatus_delete)                              \
    X(AParcel_create)                              \
    X(AParcel_delete)                              \
    X(AParcel_getDataSize)                         \
    X(AParcel_getDataPosition)                     \
    X(AParcel_setDataPosition)                     \
    X(AParcel_writeInt32)                          \
    X(AParcel_readInt32)                           \
    X(AParcel_writeBool)                           \
    X(AParcel_readBool)                            \
    X(AParcel_writeString)                         \
    X(AParcel_readString)                          \
    X(AParcel_writeByteArray)                      \
    X(AParcel_readByteArray)                       \
    X(AParcel_writeStrongBinder)                   \
    X(AParcel_readStrongBinder)                    \
    X(AParcel_writeStatusHeader)                   \
    X(AParcel_readStatusHeader)                    \
    X(AIBinder_Class_define)                       \
    X(AIBinder_Class_setOnDump)                    \
    X(AIBinder_Class_setHandleShellCommand)        \
    X(AIBinder_Class_getDescriptor)                \
    X(AIBinder_new)                                \
    X(AIBinder_isRemote)                           \
    X(AIBinder_isAlive)                            \
    X(AIBinder_ping)                               \
    X(AIBinder_dump)                               \
    X(AIBinder_incStrong)                          \
    X(AIBinder_decStrong)                          \
    X(AIBinder_debugGetRefCount)                   \
    X(AIBinder_associateClass)                     \
    X(AIBinder_getClass)                           \
    X(AIBinder_getUserData)                        \
    X(AIBinder_getCallingUid)                      \
    X(AIBinder_getCallingPid)                      \
    X(AIBinder_prepareTransaction)                 \
    X(AIBinder_transact)                           \
    X(AIBinder_Weak_new)                           \
    X(AIBinder_Weak_delete)                        \
    X(AIBinder_Weak_promote)                       \
    X(AIBinder_DeathRecipient_new)                 \
    X(AIBinder_DeathRecipient_delete)              \
    X(AIBinder_linkToDeath)                        \
    X(AIBinder_unlinkToDeath)                      \
    X(AIBinder_markVintfStability)                 \
    X(ABinderProcess_setThreadPoolMaxThreadCount)  \
    X(ABinderProcess_startThreadPool)              \
    X(ABinderProcess_joinThreadPool)               \
    X(AServiceManager_addService)                  \
    X(AServiceManager_checkService)                \
    X(AServiceManager_waitForService)              \
    X(AServiceManager_getService)

namespace binder_host {

enum class Fn : uint16_t {
#define BINDER_HOST_FN_ENUM(name) name,
    BINDER_HOST_C_FUNCTIONS(BINDER_HOST_FN_ENUM)
#undef BINDER_HOST_FN_ENUM
};

#define BINDER_HOST_FN_COUNT(name) +1
constexpr size_t kFunctionCount = 0 BINDER_HOST_C_FUNCTIONS(BINDER_HOST_FN_COUNT);
#undef BINDER_HOST_FN_COUNT

using CallObserver = void (*)(const char* function, const void* firstArgument);

// Whether a counted call was refused by failure injection, and with which status.
struct Refusal {
    bool refused = false;
    binder_status_t status = STATUS_OK;
    explicit operator bool() const { return refused; }
};

// The slot of a function name, or -1.
int functionIndex(const char* name);
const char* functionName(Fn fn);

uint64_t callCount(const char* name);
uint64_t nullCallCount(const char* name);
void resetCallCounts();
void setCallObserver(CallObserver observer);
void failCall(const char* name, uint32_t callsToSkip, binder_status_t status);
void clearFailures();

enum class LiveType : int { kBinder, kWeakBinder, kParcel, kStatus };
constexpr int kLiveTypeCount = 4;

// Live objects of a type name ("AIBinder", "AIBinder_Weak", "AParcel", "AStatus"), or -1.
int64_t liveCount(const char* type);

// ---- implementation details of the inline entry path ----
namespace hooks_detail {

// The counts of one thread since it started. Written only by its thread, read by any
// thread under the registry's lock (hooks.cpp), which also owns the block: it is linked
// there when the thread first counts and folded into the shared totals and freed when the
// thread ends. An object made on one thread and destroyed on another leaves +1 in one
// block and -1 in the other; only the sum means anything.
struct ThreadCounts {
    std::atomic<uint64_t> calls[kFunctionCount];
    std::atomic<uint64_t> nullCalls[kFunctionCount];
    std::atomic<int64_t> live[kLiveTypeCount];
    ThreadCounts* next;  // guarded by the registry's lock
};

// This thread's block; null before its first count, once it has ended, and when no block
// could be allocated. Initial-exec: a load off the thread pointer.
extern __thread ThreadCounts* tCounts __attribute__((tls_model("initial-exec")));

// The slow paths for a thread without a block: they make one (on the thread's first count)
// or, for a thread that is ending or out of memory, add to the shared totals atomically.
void countCallSlow(Fn fn, bool nullFirst);
void countLiveSlow(LiveType type, int64_t delta);

// An add to a counter that only the calling thread writes.
template <typename T>
inline void addOwn(std::atomic<T>& counter, T delta) {
    counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// Set while an observer is installed or a failure is armed: one load keeps every call
// away from both while neither is.
extern std::atomic<bool> gHooksArmed;

// Slow path: shows the call to the observer, if any, then consumes one armed failure of
// fn, if any.
Refusal enterArmed(Fn fn, const void* first);

}  // namespace hooks_detail

// The counted part of an exported call: count it (and its null first argument), show it to
// the observer, then apply failure injection. `firstIsPointer` is false for functions
// whose first parameter is not a pointer or that take none; those never count as null
// calls and the observer sees null.
inline Refusal enterCall(Fn fn, const void* first, bool firstIsPointer) {
    const bool nullFirst = firstIsPointer && first == nullptr;
    if (hooks_detail::ThreadCounts* counts = hooks_detail::tCounts) {
        const size_t slot = static_cast<size_t>(fn);
        hooks_detail::addOwn<uint64_t>(counts->calls[slot], 1);
        if (nullFirst) hooks_detail::addOwn<uint64_t>(counts->nullCalls[slot], 1);
    } else {
        hooks_detail::countCallSlow(fn, nullFirst);
    }
    if (__builtin_expect(hooks_detail::gHooksArmed.load(std::memory_order_relaxed), false)) {
        return hooks_detail::enterArmed(fn, first);
    }
    return {};
}

// ---- live object counts ----

// A member that keeps its owner counted among the live objects of type T for as long as
// the owner exists.
template <LiveType T>
class LiveCounter {
public:
    LiveCounter() noexcept { bump(1); }
    LiveCounter(const LiveCounter&) noexcept { bump(1); }
    LiveCounter& operator=(const LiveCounter&) noexcept { return *this; }
    ~LiveCounter() { bump(-1); }

private:
    static void bump(int64_t delta) {
        if (hooks_detail::ThreadCounts* counts = hooks_detail::tCounts) {
            hooks_detail::addOwn<int64_t>(counts->live[static_cast<size_t>(T)], delta);
        } else {
            hooks_detail::countLiveSlow(T, delta);
        }
    }
};

}  // namespace binder_host
