// Shared pieces of the sample's tests: live counts (from tests/support), status
// expectations and reading what a dump or shell command wrote to a pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <android/binder_status.h>
#include <ndk/binder_auto_utils.h>
#include <test_support/live_count_test.h>

namespace orvek::nfc_test {

using orvek_test::LiveCounts;
using orvek_test::waitForLiveCounts;

// Exception and, where there is one, the service-specific or transport code of a status.
struct Outcome {
    binder_exception_t exception = EX_NONE;
    int32_t code = 0;  // service-specific error for EX_SERVICE_SPECIFIC, transport status
                       // for EX_TRANSACTION_FAILED, 0 otherwise
    bool operator==(const Outcome& other) const {
        return exception == other.exception && code == other.code;
    }
};
Outcome outcomeOf(const ndk::OwnedAStatus& status);
std::string describe(const Outcome& outcome);

inline constexpr Outcome kOk{EX_NONE, 0};
inline Outcome exceptionOutcome(binder_exception_t ex) { return Outcome{ex, 0}; }
inline Outcome serviceError(int32_t code) { return Outcome{EX_SERVICE_SPECIFIC, code}; }
inline Outcome transportError(binder_status_t code) { return Outcome{EX_TRANSACTION_FAILED, code}; }

// Calls `write(fd)` with the write end of a pipe, then returns everything written. The
// writer's status goes to *status.
std::string captureFd(const std::function<binder_status_t(int fd)>& write, binder_status_t* status);

}  // namespace orvek::nfc_test
