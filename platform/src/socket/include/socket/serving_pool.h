// The threads that serve incoming call connections: the process's binder thread pool.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>

#include "socket/socket_io.h"
#include "socket/unique_fd.h"
#include "thread_annotations.h"

namespace binder_host::ipc {

class Peer;

// Each incoming call connection is served by one thread for as long as it is open, so a
// nested call can never wait for a thread (no count bound can deadlock it). A thread whose
// connection closes waits for the next one; idle threads beyond the maximum
// (setThreadPoolMaxThreadCount) end, except threads that joined the pool, which serve
// until the process ends. A connection that finds no idle thread gets a new one. Any
// thread may call it.
class ServingPool {
public:
    ServingPool() = default;
    ServingPool(const ServingPool&) = delete;
    ServingPool& operator=(const ServingPool&) = delete;

    // Hands a call connection whose hello is done to a serving thread.
    void serve(UniqueFd socket, std::shared_ptr<Peer> peer, PeerCredentials credentials)
            EXCLUDES(mutex_);
    // The calling thread serves connections until the process ends.
    void join() EXCLUDES(mutex_);
    void setMaxIdleThreads(uint32_t count) EXCLUDES(mutex_);

private:
    struct Pending {
        UniqueFd socket;
        std::shared_ptr<Peer> peer;
        PeerCredentials credentials;
    };

    // Serves connections until it may end (joined: never).
    void work(bool joined) EXCLUDES(mutex_);

    Mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Pending> pending_ GUARDED_BY(mutex_);
    uint32_t idle_ GUARDED_BY(mutex_) = 0;
    uint32_t maxIdle_ GUARDED_BY(mutex_) = kDefaultMaxIdleThreads;

public:
    static constexpr uint32_t kDefaultMaxIdleThreads = 15;
};

}  // namespace binder_host::ipc
