// The connections accepted whose hello has not arrived yet, by the process that connected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include "socket/admission.h"
#include "socket/limits.h"
#include "socket/process_shares.h"

namespace binder_host::ipc {

// Connections accepted and waiting for their hello, counted by the process that connected
// (its kernel pid, SO_PEERCRED at accept). Whether one more may wait is admitShare's: at
// most kMaxPendingHellos of one process and a total shared fairly; when the process holding
// the most gives way, its newest pending connection is closed (it may connect again). Not
// thread-safe: the owner guards it (the looper, under its lock).
class PendingHellos {
public:
    using Clock = std::chrono::steady_clock;
    using Limits = ProcessShares::Limits;

    struct Admitted {
        Admission reason = Admission::kAdmitted;
        int evicted = -1;  // a pending connection the owner must close now, or -1
        bool admitted() const { return reason == Admission::kAdmitted; }
    };
    // Whether connection `fd` of process `pid` may wait for its hello, within `limits`;
    // counted when it may.
    Admitted admit(int fd, pid_t pid, Clock::time_point now, Limits limits);
    // Its hello arrived, or it closed.
    void remove(int fd);
    size_t size() const { return shares_.total(); }
    // The pending connections accepted before `deadline`.
    std::vector<int> acceptedBefore(Clock::time_point deadline) const;
    // When the longest-waiting one was accepted; nullopt when none waits. In proportion to
    // the processes with any waiting, which the total bounds.
    std::optional<Clock::time_point> oldestAcceptedAt() const;

private:
    struct Pending {
        int fd;
        Clock::time_point acceptedAt;
    };
    // Oldest first.
    std::unordered_map<pid_t, std::vector<Pending>> byProcess_;
    std::unordered_map<int, pid_t> processOf_;
    ProcessShares shares_;
};

// Connections one process may have waiting for their hello (one more is closed at once,
// unanswered), all processes' together, and how long one waits (limits.h).
inline constexpr size_t kMaxPendingHellos = kDefaultLimits.maxPendingHellosPerProcess;
inline constexpr size_t kMaxPendingHellosTotal = kDefaultLimits.maxPendingHellos;
inline constexpr int kHelloArrivalTimeoutMs = kDefaultLimits.helloArrivalTimeoutMs;

}  // namespace binder_host::ipc
