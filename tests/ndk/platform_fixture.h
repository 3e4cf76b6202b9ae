// Test support for the binder support classes: a fixture that checks no platform object
// outlives its test, a log of the platform calls made, and a binder class with no
// record of its own for holder tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <android/binder_ibinder.h>
#include <binder_host/testing.h>
#include <gtest/gtest.h>
#include <test_support/live_count_test.h>

namespace ndk_test {

// A binder class whose binders carry no user data, for tests that need plain binders.
inline AIBinder_Class* plainClass() {
    static AIBinder_Class* const clazz = AIBinder_Class_define(
            "orvek.test.Plain", [](void*) -> void* { return nullptr; }, [](void*) {},
            [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                return STATUS_UNKNOWN_TRANSACTION;
            });
    return clazz;
}

// A new plain binder; the caller owns its one strong reference.
inline AIBinder* newPlainBinder() { return AIBinder_new(plainClass(), nullptr); }

// The live-count fixture, with the plain class defined before the test's call counts start.
class PlatformTest : public orvek_test::LiveCountTest {
protected:
    void SetUp() override {
        plainClass();  // defined once, outside any test's counts
        LiveCountTest::SetUp();
    }
};

// One counted platform call: its function and its first argument.
struct Call {
    std::string function;
    const void* firstArgument;

    bool operator==(const Call& other) const {
        return function == other.function && firstArgument == other.firstArgument;
    }
};

inline void PrintTo(const Call& call, std::ostream* out) {
    *out << call.function << "(" << call.firstArgument << ")";
}

// Records every counted platform call between its construction and its destruction, from
// any thread. One log at a time.
class CallLog {
public:
    CallLog() {
        active().store(this);
        ABinderHost_setCallObserver(&CallLog::observe);
    }
    ~CallLog() {
        ABinderHost_setCallObserver(nullptr);
        active().store(nullptr);
    }
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }
    std::vector<std::string> functions() const {
        std::vector<std::string> names;
        for (const Call& call : calls()) names.push_back(call.function);
        return names;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.clear();
    }

private:
    static std::atomic<CallLog*>& active() {
        static std::atomic<CallLog*> log{nullptr};
        return log;
    }
    static void observe(const char* function, const void* firstArgument) {
        CallLog* log = active().load();
        if (log == nullptr) return;
        std::lock_guard<std::mutex> lock(log->mutex);
        log->recorded.push_back(Call{function, firstArgument});
    }

    mutable std::mutex mutex;
    std::vector<Call> recorded;  // guarded by mutex
};

}  // namespace ndk_test
