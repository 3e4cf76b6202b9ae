// Shared pieces of the sample's tests: live-count checks, status expectations and reading
// what a dump or shell command wrote to a pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <android/binder_status.h>
#include <ndk/binder_auto_utils.h>

namespace orvek::nfc_test {

// The live counts of every kind of platform object the host platform tracks.
struct LiveCounts {
    std::map<std::string, int64_t> byType;
    static LiveCounts now();
    std::string describe() const;
    bool operator==(const LiveCounts& other) const { return byType == other.byType; }
};

// Waits (bounded) until the live counts equal `expected`; the counts last seen otherwise.
// Objects of another process's making can be released a little after a call returns, when
// the transport tears down what it held for them.
LiveCounts waitForLiveCounts(const LiveCounts& expected, int timeoutMs);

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
