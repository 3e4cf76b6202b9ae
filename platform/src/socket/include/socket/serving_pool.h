// The threads that serve incoming call connections: the process's binder thread pool.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

#include "socket/frame.h"
#include "socket/socket_io.h"
#include "socket/unique_fd.h"
#include "thread_annotations.h"

namespace binder_host::ipc {

class Peer;

// Each incoming call connection is served by one thread for as long as it is open, so a
// nested call can never wait for a thread (no count bound can deadlock it). A thread whose
// connection closes waits for the next one; idle threads beyond the maximum
// (setThreadPoolMaxThreadCount) end, except threads that joined the pool, which serve
// until the process ends. A connection that finds no idle thread gets a new one.
//
// Connections served at once are capped per peer process (its kernel pid, whatever tokens
// it presents) and in total (Limits): one over a cap,
// or one for which no thread can be made, is closed before its hello is answered, so the
// peer's connect fails for that thread alone and nothing else changes. Any thread may
// call it.
class ServingPool {
public:
    struct Limits {
        uint32_t perPeer = kMaxCallConnectionsPerPeer;
        uint32_t total = kMaxCallConnections;
    };
    // Starts a detached thread running run(argument); false when none can be made.
    using ThreadStarter = bool (*)(void (*run)(void*), void* argument);

    ServingPool();
    ServingPool(Limits limits, ThreadStarter starter);
    ServingPool(const ServingPool&) = delete;
    ServingPool& operator=(const ServingPool&) = delete;

    // Hands a call connection whose hello was valid to a serving thread, which answers it
    // with `ack` and then serves it. False when it was refused and closed.
    bool serve(UniqueFd socket, std::shared_ptr<Peer> peer, PeerCredentials credentials,
               const HelloPayload& ack) EXCLUDES(mutex_);
    // The calling thread serves connections until the process ends.
    void join() EXCLUDES(mutex_);
    void setMaxIdleThreads(uint32_t count) EXCLUDES(mutex_);

    // Connections handed over and not yet closed.
    uint32_t connections() EXCLUDES(mutex_);

    // 64 per peer process is four times the default binder pool a process would use for
    // calls made in parallel; 256 in total keeps the threads' reserved stacks (8 MiB each by
    // default) near 2 GiB of address space.
    static constexpr uint32_t kMaxCallConnectionsPerPeer = 64;
    static constexpr uint32_t kMaxCallConnections = 256;
    static constexpr uint32_t kDefaultMaxIdleThreads = 15;

private:
    struct Pending {
        UniqueFd socket;
        std::shared_ptr<Peer> peer;
        PeerCredentials credentials;
        HelloPayload ack;
    };

    static void startWorker(void* pool);
    // Serves connections until it may end (joined: never).
    void work(bool joined) EXCLUDES(mutex_);
    void serveOne(Pending& next) EXCLUDES(mutex_);
    void forget(pid_t process) REQUIRES(mutex_);

    const Limits limits_;
    const ThreadStarter starter_;
    Mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Pending> pending_ GUARDED_BY(mutex_);
    uint32_t idle_ GUARDED_BY(mutex_) = 0;
    uint32_t maxIdle_ GUARDED_BY(mutex_) = kDefaultMaxIdleThreads;
    uint32_t connections_ GUARDED_BY(mutex_) = 0;
    // Connections served per peer process, by its kernel pid.
    std::unordered_map<pid_t, uint32_t> perPeer_ GUARDED_BY(mutex_);
};

}  // namespace binder_host::ipc
