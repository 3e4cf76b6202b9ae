// Test hooks behind <binder_host/testing.h>: per-function call counts, the call observer,
// failure injection and the live object counts.
//
// Every counted C API function has a fixed slot (Fn), so the counted entry path is a few
// relaxed atomic operations: the call count, the null count, one load of the observer and
// one load of the flag that says whether any failure is armed. Only that flag being set
// sends a call to the locked slow path. Everything here may be used from any thread.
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

// ---- implementation details of the inline entry path ----
namespace hooks_detail {

// One cache line per function, so that threads hammering different functions do not
// share lines.
struct alignas(64) CallSlot {
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> nullCalls{0};
};

extern CallSlot gSlots[kFunctionCount];
extern std::atomic<CallObserver> gObserver;
extern std::atomic<bool> gAnyFailureArmed;

// Slow path: consumes one armed failure of fn, if any.
Refusal takeFailure(Fn fn);

}  // namespace hooks_detail

// The counted part of an exported call: count it (and its null first argument), show it to
// the observer, then apply failure injection. `firstIsPointer` is false for functions
// whose first parameter is not a pointer or that take none; those never count as null
// calls and the observer sees null.
inline Refusal enterCall(Fn fn, const void* first, bool firstIsPointer) {
    hooks_detail::CallSlot& slot = hooks_detail::gSlots[static_cast<size_t>(fn)];
    slot.calls.fetch_add(1, std::memory_order_relaxed);
    if (firstIsPointer && first == nullptr) slot.nullCalls.fetch_add(1, std::memory_order_relaxed);
    if (CallObserver observer = hooks_detail::gObserver.load(std::memory_order_acquire)) {
        observer(functionName(fn), first);
    }
    if (hooks_detail::gAnyFailureArmed.load(std::memory_order_relaxed)) {
        return hooks_detail::takeFailure(fn);
    }
    return {};
}

// ---- live object counts ----

enum class LiveType : int { kBinder, kWeakBinder, kParcel, kStatus };
constexpr int kLiveTypeCount = 4;

namespace hooks_detail {
extern std::atomic<int64_t> gLive[kLiveTypeCount];
}

// Live objects of a type name ("AIBinder", "AIBinder_Weak", "AParcel", "AStatus"), or -1.
int64_t liveCount(const char* type);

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
        hooks_detail::gLive[static_cast<int>(T)].fetch_add(delta, std::memory_order_relaxed);
    }
};

}  // namespace binder_host
