// The live-count check of every test: a snapshot of the objects the host platform counts,
// a bounded wait for the counts to settle, and a fixture that fails a test which leaves
// objects alive (or destroys one twice) and leaves no hook of the platform set.
//
// Header-only, so that it brings no copy of the platform: the test links the one it checks
// (binder_ndk, or binder_host_internal for the internal seams), never both.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include <binder_host/testing.h>
#include <gtest/gtest.h>

namespace orvek_test {

inline constexpr std::array<const char*, 4> kLiveTypes = {"AIBinder", "AIBinder_Weak", "AParcel",
                                                          "AStatus"};

// The live counts of every type in kLiveTypes at one moment. A value: any thread may take
// one; copies are independent.
class LiveCounts {
public:
    static LiveCounts now() {
        LiveCounts counts;
        for (size_t i = 0; i < kLiveTypes.size(); ++i) {
            counts.counts_[i] = ABinderHost_liveCount(kLiveTypes[i]);
        }
        return counts;
    }

    int64_t of(const char* type) const { return counts_[indexOf(type)]; }
    // For objects a test leaves alive on purpose (a published service, say).
    void add(const char* type, int64_t count) { counts_[indexOf(type)] += count; }

    std::string describe() const {
        std::string text;
        for (size_t i = 0; i < kLiveTypes.size(); ++i) {
            if (!text.empty()) text += ", ";
            text += std::string(kLiveTypes[i]) + " " + std::to_string(counts_[i]);
        }
        return text;
    }

    bool operator==(const LiveCounts& other) const { return counts_ == other.counts_; }
    bool operator!=(const LiveCounts& other) const { return !(*this == other); }

private:
    static size_t indexOf(const char* type) {
        for (size_t i = 0; i < kLiveTypes.size(); ++i) {
            if (std::strcmp(kLiveTypes[i], type) == 0) return i;
        }
        ADD_FAILURE() << "the platform counts no \"" << type << "\" objects";
        return 0;
    }

    std::array<int64_t, kLiveTypes.size()> counts_{};
};

inline void PrintTo(const LiveCounts& counts, std::ostream* out) { *out << counts.describe(); }

// Waits until the live counts equal `expected`, at most `patience`; the counts last seen.
// Objects of another process's making are released a little after a call returns, when
// the transport tears down what it held for them, and nothing signals the release of a
// platform object, so this one wait polls.
inline LiveCounts waitForLiveCounts(const LiveCounts& expected,
                                    std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    LiveCounts counts = LiveCounts::now();
    while (counts != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        counts = LiveCounts::now();
    }
    return counts;
}

// Every test starts with zeroed call counts, no observer and no injected failure, and
// leaves as many binders, weak references, parcels and statuses alive as it found, plus
// those it says it keeps. Fixtures that keep objects in members release them in their own
// TearDown before calling this one. Runs on the test's thread.
class LiveCountTest : public ::testing::Test {
protected:
    void SetUp() override {
        ABinderHost_setCallObserver(nullptr);
        ABinderHost_clearFailures();
        expected_ = LiveCounts::now();
        ABinderHost_resetCallCounts();
    }

    void TearDown() override {
        ABinderHost_setCallObserver(nullptr);
        ABinderHost_clearFailures();
        const LiveCounts after = waitForLiveCounts(expected_, patience_);
        EXPECT_EQ(after, expected_)
                << "objects left alive (or destroyed twice) by this test: " << after.describe()
                << "; expected " << expected_.describe();
    }

    // For a test that leaves objects behind on purpose (e.g. a published service).
    void expectKeptAlive(const char* type, int64_t count) { expected_.add(type, count); }
    // For tests whose peers give objects back after the test's last call returns: the
    // check waits up to `patience` for the counts to settle.
    void waitForCountsToSettle(std::chrono::milliseconds patience) { patience_ = patience; }

    static uint64_t calls(const char* function) { return ABinderHost_callCount(function); }
    static uint64_t nullCalls(const char* function) { return ABinderHost_nullCallCount(function); }

private:
    LiveCounts expected_;
    std::chrono::milliseconds patience_{0};
};

}  // namespace orvek_test
