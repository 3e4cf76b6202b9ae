// A poll() that a signal does not cut short.
#pragma once

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace orvek_test {

// poll(), resumed for the time left when a signal interrupts it (libFuzzer's -timeout
// alarm, a child's SIGCHLD, a profiler's tick), so that a wait of timeoutMs ends only when
// something is ready or the time is up. timeoutMs < 0 waits without a bound.
inline int pollResumed(pollfd* fds, nfds_t count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int left = timeoutMs;
    while (true) {
        const int ready = ::poll(fds, count, left);
        if (ready >= 0 || errno != EINTR) return ready;
        if (timeoutMs < 0) continue;
        const auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        left = rest.count() > 0 ? static_cast<int>(rest.count()) : 0;
    }
}

}  // namespace orvek_test
