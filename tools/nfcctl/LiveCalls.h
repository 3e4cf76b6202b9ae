// The trace events of the processes a monitor watches into calls, as they come.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "CallPairing.h"
#include "Description.h"
#include "TraceReader.h"

namespace orvek::nfcctl {

// The trace events of the watched processes into calls, as they come: a send and its recv
// (same call id) make one call; a line whose other side is not watched, or does not come
// within kPairWaitMs (dropped, or the process ended), makes a call alone. A call is printed
// when it ends, so a nested call comes before the call it was made in; its depth is one
// more than its parent's when that is known, 1 otherwise. Not thread-safe.
class LiveCalls {
public:
    using Clock = std::chrono::steady_clock;
    // How long a line waits for the other side's: both are written when the call ends, a
    // few milliseconds apart at most unless a side is stopped.
    static constexpr std::chrono::milliseconds kPairWait{200};
    // Lines waiting for their other side; beyond it the oldest makes a call alone.
    static constexpr std::size_t kMaxWaiting = 4096;
    // Calls remembered by id for their nested calls' depth.
    static constexpr std::size_t kRememberedDepths = 4096;

    // `watched(pid)` says whether process pid's lines come to this monitor; `emit` takes
    // each call. Both outlive this object.
    LiveCalls(const describe::Description& description, std::function<bool(int32_t)> watched,
              std::function<void(const nlohmann::json&)> emit)
        : pairing_(description), watched_(std::move(watched)), emit_(std::move(emit)) {}

    // A send or recv event (others are ignored), arrived at `now`.
    void add(trace::Event event, Clock::time_point now);
    // Makes calls alone of the lines that waited kPairWait or more by `now`; with `all`,
    // of every line still waiting.
    void expire(Clock::time_point now, bool all = false);
    // When expire() next has something to do, or Clock::time_point::max().
    Clock::time_point nextExpiry() const;

private:
    struct Waiting {
        trace::Event event;
        Clock::time_point at;
    };
    void make(const trace::Event* send, const trace::Event* recv);
    // Makes a call alone of the line that has waited longest.
    void expireOldest();

    trace::CallPairing pairing_;
    std::function<bool(int32_t)> watched_;
    std::function<void(const nlohmann::json&)> emit_;
    // By call id, each at most kMaxWaiting.
    std::map<std::string, Waiting> sends_;
    std::map<std::string, Waiting> recvs_;
    std::map<std::string, int> depths_;
    std::deque<std::string> depthOrder_;
};

}  // namespace orvek::nfcctl
