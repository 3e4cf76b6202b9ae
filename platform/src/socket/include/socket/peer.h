// Another process this one is connected to.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "thread_annotations.h"

namespace binder_host::ipc {

// One peer process, known by the random token of its endpoint, from the first lifeline
// with it until it dies. Shared (std::shared_ptr) by its connections and remote binders;
// every method may be called from any thread. The sockets it lists are owned elsewhere
// (lifelines by the looper, call connections by their CallConnection), which unregister
// them before closing them; the peer only writes to lifelines and shuts sockets down.
class Peer {
public:
    Peer(uint64_t token, pid_t pid, std::string endpointPath)
        : token_(token), pid_(pid), endpointPath_(std::move(endpointPath)) {}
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
    // looper and threads serving other peers included, so a peer whose lifeline takes
    // nothing for kLifelineWriteTimeoutMs is ended rather than waited for.
    void sendRelease(uint64_t object, uint64_t count) EXCLUDES(mutex_);

    static constexpr int kLifelineWriteTimeoutMs = 2000;

private:
    const uint64_t token_;
    const pid_t pid_;
    const std::string endpointPath_;
    std::atomic<bool> dead_{false};
    // Also serialises writes on the lifelines.
    Mutex mutex_;
    std::vector<int> lifelines_ GUARDED_BY(mutex_);
    std::vector<int> callSockets_ GUARDED_BY(mutex_);
};

// Lifelines one process (its kernel pid) may have open with us, whatever tokens it
// presents: each holds a descriptor and a peer until it closes. One more is closed
// unanswered, or not connected.
inline constexpr size_t kMaxLifelinesPerProcess = 256;

}  // namespace binder_host::ipc
