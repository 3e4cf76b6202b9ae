// Another process this one is connected to.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "socket/frame.h"
#include "socket/limits.h"
#include "thread_annotations.h"

namespace binder_host::ipc {

class Peer;

// What a peer asks of the thread that reads its lifelines (the looper): to be woken when
// `fd`, an open lifeline of `peer`, can take more of its queued notices, or no longer.
// False when `fd` is not such a lifeline (any more). Any thread.
class LifelineWatch {
public:
    virtual bool watchWritable(int fd, const Peer* peer, bool watch) = 0;

protected:
    ~LifelineWatch() = default;
};

// Release notices queued for one peer, and for all the peers of its process together (the
// transport's maxQueuedReleases and maxQueuedReleasesPerProcess). Every peer of one process
// is handed the same. A plain value.
struct PeerLimits {
    size_t queuedReleases = kDefaultLimits.maxQueuedReleases;
    size_t queuedReleasesPerProcess = kDefaultLimits.maxQueuedReleasesPerProcess;
};

// One peer process, known by the random token of its endpoint, from the first lifeline
// with it until it dies. Shared (std::shared_ptr) by its connections and remote binders;
// every method may be called from any thread. The sockets it lists are owned elsewhere
// (lifelines by the looper, call connections by their CallConnection), which unregister
// them before closing them; the peer only writes to lifelines and shuts sockets down.
class Peer {
public:
    // `watch` (the transport's looper; null: none, as for a peer no looper reads) outlives
    // the peer.
    Peer(uint64_t token, pid_t pid, std::string endpointPath, LifelineWatch* watch = nullptr,
         PeerLimits limits = PeerLimits())
        : token_(token),
          pid_(pid),
          endpointPath_(std::move(endpointPath)),
          watch_(watch),
          limits_(limits) {}
    // Gives back its queued notices' share of its process's (queuedReleasesPerProcess).
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    uint64_t token() const { return token_; }
    pid_t pid() const { return pid_; }
    const std::string& endpointPath() const { return endpointPath_; }
    bool alive() const { return !dead_.load(std::memory_order_acquire); }

    // True only for the first call. Shuts every listed socket down, so that a thread
    // blocked reading one sees the end of the stream at once.
    bool markDead() EXCLUDES(mutex_);

    // A socket listed after death is shut down at once.
    void addLifeline(int fd) EXCLUDES(mutex_);
    void removeLifeline(int fd) EXCLUDES(mutex_);
    size_t lifelineCount() EXCLUDES(mutex_);
    void addCallSocket(int fd) EXCLUDES(mutex_);
    void removeCallSocket(int fd) EXCLUDES(mutex_);

    // Gives `count` references on the peer's object back, on a lifeline. Nothing happens
    // once the peer is dead: it no longer counts anything. Any thread may release, the
    // looper and threads serving other peers included, so nothing here waits for the peer:
    // what its lifeline does not take at once is queued (ReleaseOutbox) and sent by the
    // looper when the lifeline is writable again; a peer that lets the queue overflow, its
    // own or its process's, is ended.
    void sendRelease(uint64_t object, uint64_t count) EXCLUDES(mutex_);
    // The looper's thread, when lifeline `fd` is writable: sends what is queued. Stops
    // watching the lifeline for writability once nothing is left.
    void flushReleases(int fd) EXCLUDES(mutex_);
    size_t queuedReleases() EXCLUDES(mutex_);

private:
    // Release notices the lifeline has not taken yet, oldest first, bounded: one more than
    // limits_.queuedReleases ends the peer. Writes never block, so the peer's lock (which the
    // looper takes) is never held while waiting for the peer.
    struct ReleaseOutbox {
        std::deque<FrameHeader> frames;
        size_t sentOfFront = 0;   // bytes of frames.front() already written
        int watchedFd = -1;       // the lifeline the looper watches for writability, or -1
        bool overflowed = false;  // its lifeline was shut down for it: nothing more is queued
    };
    // Writes what the lifeline takes without blocking; false when it failed for good.
    bool flushLocked(int lifeline) REQUIRES(mutex_);
    // Drops every queued notice, and their count from the process's.
    void clearOutboxLocked() REQUIRES(mutex_);
    // Has the looper watch `lifeline` for writability, or stop.
    void watchLocked(int lifeline, bool watch) REQUIRES(mutex_);

    const uint64_t token_;
    const pid_t pid_;
    const std::string endpointPath_;
    LifelineWatch* const watch_;
    const PeerLimits limits_;
    std::atomic<bool> dead_{false};
    // Also serialises writes on the lifelines.
    Mutex mutex_;
    std::vector<int> lifelines_ GUARDED_BY(mutex_);
    std::vector<int> callSockets_ GUARDED_BY(mutex_);
    ReleaseOutbox outbox_ GUARDED_BY(mutex_);
};

// Release notices queued for one peer whose lifeline does not take them; one more ends the
// peer, as a peer that stopped reading. The same for all the peers of one process (its
// kernel pid) together: the peer whose notice would pass it is ended (limits.h).
inline constexpr size_t kMaxQueuedReleases = kDefaultLimits.maxQueuedReleases;
inline constexpr size_t kMaxQueuedReleasesPerProcess = kDefaultLimits.maxQueuedReleasesPerProcess;

// How many release notices are queued for the peers of process `pid` now. Any thread.
size_t queuedReleasesOfProcess(pid_t pid);

// Lifelines one process (its kernel pid) may have open with us, whatever tokens it
// presents (one more is closed unanswered, or not connected), and of all processes
// together, never more than 1/kLifelineShare of the descriptor limit (descriptor_budget.h):
// with it reached, the process holding the most gives way (limits.h).
inline constexpr size_t kMaxLifelinesPerProcess = kDefaultLimits.maxLifelinesPerProcess;
inline constexpr size_t kMaxLifelines = kDefaultLimits.maxLifelines;

}  // namespace binder_host::ipc
