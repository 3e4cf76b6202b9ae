#include "hooks.h"

#include <cstring>

#include "thread_annotations.h"

namespace binder_host {
namespace hooks_detail {

CallSlot gSlots[kFunctionCount];
std::atomic<CallObserver> gObserver{nullptr};
std::atomic<bool> gAnyFailureArmed{false};
std::atomic<int64_t> gLive[kLiveTypeCount] = {};

}  // namespace hooks_detail

namespace {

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
// gAnyFailureArmed keeps calls away from it while nothing is armed.
Mutex gFailureMutex;
ArmedFailure gFailures[kFunctionCount] GUARDED_BY(gFailureMutex);
size_t gArmedCount GUARDED_BY(gFailureMutex) = 0;

void publishArmedLocked() REQUIRES(gFailureMutex) {
    hooks_detail::gAnyFailureArmed.store(gArmedCount > 0, std::memory_order_relaxed);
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

uint64_t callCount(const char* name) {
    const int index = functionIndex(name);
    if (index < 0) return 0;
    return hooks_detail::gSlots[index].calls.load(std::memory_order_relaxed);
}

uint64_t nullCallCount(const char* name) {
    const int index = functionIndex(name);
    if (index < 0) return 0;
    return hooks_detail::gSlots[index].nullCalls.load(std::memory_order_relaxed);
}

void resetCallCounts() {
    for (hooks_detail::CallSlot& slot : hooks_detail::gSlots) {
        slot.calls.store(0, std::memory_order_relaxed);
        slot.nullCalls.store(0, std::memory_order_relaxed);
    }
}

void setCallObserver(CallObserver observer) {
    hooks_detail::gObserver.store(observer, std::memory_order_release);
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

Refusal hooks_detail::takeFailure(Fn fn) {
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

int64_t liveCount(const char* type) {
    if (type == nullptr) return -1;
    for (int i = 0; i < kLiveTypeCount; ++i) {
        if (std::strcmp(kLiveTypeNames[i], type) == 0) {
            return hooks_detail::gLive[i].load(std::memory_order_relaxed);
        }
    }
    return -1;
}

}  // namespace binder_host
