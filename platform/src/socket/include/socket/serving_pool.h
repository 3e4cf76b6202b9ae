// The threads that serve incoming call connections: the process's binder thread pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "socket/frame.h"
#include "socket/limits.h"
#include "socket/process_shares.h"
#include "socket/socket_io.h"
#include "socket/unique_fd.h"
#include "thread_annotations.h"

namespace binder_host::ipc {

class CallLinks;
class Peer;

// Each incoming call connection is served by one thread for as long as it is open, so a
// nested call can never wait for a thread (no count bound can deadlock it). A thread whose
// connection closes waits for the next one; idle threads beyond the maximum
// (setThreadPoolMaxThreadCount) end, except threads that joined the pool, which serve
// until the process ends. A connection that finds no idle thread gets a new one.
//
// Connections served at once are capped per peer process (its kernel pid, whatever tokens
// it presents) and in total (Limits, and a share of the descriptor limit). One over its
// process's cap, or one for which no thread can be made, is closed before its hello is
// answered, so the peer's connect fails for that thread alone and nothing else changes.
// The total is shared fairly (ProcessShares): when it is reached, the process holding the
// most gives way. Its idlest connection between requests is ended with kGiveWay (its
// client sends the request again on a new connection); with none between requests, its
// newest is shut down. All of that is non-blocking, so the accepting thread never waits
// on the peer that gives way. Any thread may call it.
class ServingPool {
public:
    // The call connections' bounds of the transport's Limits (limits.h).
    struct Limits {
        uint32_t perPeer = kDefaultLimits.maxCallConnectionsPerProcess;
        uint32_t total = kDefaultLimits.maxCallConnections;
        // The total never passes 1/descriptorShare of the descriptor limit.
        size_t descriptorShare = kDefaultLimits.callConnectionDescriptorShare;
        uint32_t maxIdleThreads = kDefaultLimits.defaultMaxIdleThreads;
    };
    // Starts a detached thread running run(argument); false when none can be made.
    using ThreadStarter = bool (*)(void (*run)(void*), void* argument);

    // The connections it serves carry `links` (the transport's, which outlives the pool).
    ServingPool(Limits limits, ThreadStarter starter, CallLinks& links);
    ServingPool(const ServingPool&) = delete;
    ServingPool& operator=(const ServingPool&) = delete;

    // Hands a call connection whose hello was valid to a serving thread, which answers it
    // with `ack` and then serves it. False when it was refused and closed.
    bool serve(UniqueFd socket, std::shared_ptr<Peer> peer, PeerCredentials credentials,
               const HelloPayload& ack) EXCLUDES(mutex_);
    // The calling thread serves connections until the process ends.
    void join() EXCLUDES(mutex_);
    void setMaxIdleThreads(uint32_t count) EXCLUDES(mutex_);

    // Connections handed over and neither closed nor given way.
    uint32_t connections() EXCLUDES(mutex_);
    // Of those, the ones answered and between requests, which may give way with a notice.
    uint32_t betweenRequests() EXCLUDES(mutex_);

    // Per peer process and in total (limits.h, where their reasons are).
    static constexpr uint32_t kMaxCallConnectionsPerPeer =
            kDefaultLimits.maxCallConnectionsPerProcess;
    static constexpr uint32_t kMaxCallConnections = kDefaultLimits.maxCallConnections;
    static constexpr uint32_t kDefaultMaxIdleThreads = kDefaultLimits.defaultMaxIdleThreads;

private:
    // One connection from its admission until its thread lets it go; shared by the
    // pending entry or serving thread and the per-process list, guarded by mutex_.
    struct Served {
        enum class State { kWaiting, kIdle, kBusy, kGone };
        int fd = -1;
        pid_t process = 0;
        State state = State::kWaiting;  // kGone: it gave way, and no longer counts
        std::chrono::steady_clock::time_point idleSince;
    };
    struct Pending {
        UniqueFd socket;
        std::shared_ptr<Peer> peer;
        PeerCredentials credentials;
        HelloPayload ack;
        std::shared_ptr<Served> served;
    };
    class Turns;

    static void startWorker(void* pool);
    // Serves connections until it may end (joined: never).
    void work(bool joined) EXCLUDES(mutex_);
    void serveOne(Pending& next) EXCLUDES(mutex_);
    // Ends one connection of `process`, which gives way to a newcomer (see above).
    void giveWay(pid_t process) REQUIRES(mutex_);
    // `served` is closing: it stops counting (unless it gave way already) and is unlisted,
    // before its socket closes.
    void forget(const std::shared_ptr<Served>& served) REQUIRES(mutex_);

    const Limits limits_;
    const ThreadStarter starter_;
    CallLinks& links_;
    Mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Pending> pending_ GUARDED_BY(mutex_);
    uint32_t idle_ GUARDED_BY(mutex_) = 0;
    uint32_t maxIdle_ GUARDED_BY(mutex_);
    // Connections counted per peer process, by its kernel pid, and each process's
    // connections, oldest first.
    ProcessShares shares_ GUARDED_BY(mutex_);
    std::unordered_map<pid_t, std::vector<std::shared_ptr<Served>>> served_ GUARDED_BY(mutex_);
};

}  // namespace binder_host::ipc
