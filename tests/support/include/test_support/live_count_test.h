// The live-count fixture of every test: it fails a test which leaves objects alive (or
// destroys one twice) and leaves no hook of the platform set.
//
// Header-only, so that it brings no copy of the platform: the test links the one it checks
// (binder_ndk, or binder_host_internal for the internal seams), never both.
#pragma once

#include <chrono>
#include <cstdint>

#include <binder_host/testing.h>
#include <gtest/gtest.h>

#include "test_support/live_counts.h"

namespace orvek_test {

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
