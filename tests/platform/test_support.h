// Shared pieces of the platform tests: the fixture that checks for leaked objects and a
// probe class whose callbacks count and can be steered. Handles are held by the ndk::
// holders.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <binder_host/testing.h>
#include <gtest/gtest.h>
#include <ndk/binder_auto_utils.h>
#include <test_support/live_count_test.h>

namespace platform_test {

// Every test leaves as many binders, weak references, parcels and statuses alive as it
// found, and leaves no failure armed and no observer installed.
using PlatformTest = orvek_test::LiveCountTest;

// The user data of a probe binder: counts its callbacks and answers transactions with
// `handler` (STATUS_OK when unset). Outlives its binder in every test.
struct Probe {
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> transactions{0};
    std::atomic<transaction_code_t> lastCode{0};
    std::function<binder_status_t(AIBinder*, transaction_code_t, const AParcel*, AParcel*)> handler;
};

inline void* probeOnCreate(void* args) {
    static_cast<Probe*>(args)->created++;
    return args;
}

inline void probeOnDestroy(void* userData) { static_cast<Probe*>(userData)->destroyed++; }

inline binder_status_t probeOnTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                       AParcel* out) {
    Probe* probe = static_cast<Probe*>(AIBinder_getUserData(binder));
    probe->transactions++;
    probe->lastCode = code;
    return probe->handler ? probe->handler(binder, code, in, out) : STATUS_OK;
}

inline constexpr const char* kProbeDescriptor = "test.platform.IProbe";
inline constexpr const char* kOtherDescriptor = "test.platform.IOther";

// Classes live for the whole process, so each is defined once.
inline AIBinder_Class* probeClass() {
    static AIBinder_Class* clazz =
            AIBinder_Class_define(kProbeDescriptor, probeOnCreate, probeOnDestroy, probeOnTransact);
    return clazz;
}

// Same descriptor, another class: user data of a foreign type for probeClass binders.
inline AIBinder_Class* probeTwinClass() {
    static AIBinder_Class* clazz =
            AIBinder_Class_define(kProbeDescriptor, probeOnCreate, probeOnDestroy, probeOnTransact);
    return clazz;
}

inline AIBinder_Class* otherClass() {
    static AIBinder_Class* clazz =
            AIBinder_Class_define(kOtherDescriptor, probeOnCreate, probeOnDestroy, probeOnTransact);
    return clazz;
}

inline ndk::SpAIBinder newProbe(Probe& probe, AIBinder_Class* clazz = probeClass()) {
    return ndk::SpAIBinder(AIBinder_new(clazz, &probe));
}

// Releases waiting threads all at once, so that racing threads really overlap.
class StartGate {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

inline bool stringAllocator(void* data, int32_t length, char** buffer) {
    if (length <= 0) return false;
    auto* target = static_cast<std::string*>(data);
    target->resize(static_cast<size_t>(length) - 1);
    *buffer = target->data();
    return true;
}

inline std::string readString(const AParcel* parcel, binder_status_t* status) {
    std::string value;
    *status = AParcel_readString(parcel, &value, stringAllocator);
    return value;
}

}  // namespace platform_test
