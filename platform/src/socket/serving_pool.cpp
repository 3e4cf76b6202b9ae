#include "socket/serving_pool.h"

#include "socket/call_connection.h"
#include "socket/calls.h"
#include "socket/descriptor_budget.h"
#include "socket/detached_thread.h"
#include "socket/peer.h"

namespace binder_host::ipc {

ServingPool::ServingPool() : ServingPool(Limits{}, startDetachedThread) {}

ServingPool::ServingPool(Limits limits, ThreadStarter starter)
    : limits_(limits), starter_(starter) {}

bool ServingPool::serve(UniqueFd socket, std::shared_ptr<Peer> peer, PeerCredentials credentials,
                        const HelloPayload& ack) {
    // A process may present as many tokens as it has lifelines; its pid is the kernel's.
    const pid_t process = credentials.pid;
    bool spawn;
    {
        MutexLock lock(mutex_);
        uint32_t& ofPeer = perPeer_[process];
        const size_t total = withinDescriptorShare(limits_.total, kCallConnectionShare);
        if (ofPeer >= limits_.perPeer || connections_ >= total) {
            if (ofPeer == 0) perPeer_.erase(process);
            return false;  // the socket closes here, unanswered
        }
        ++ofPeer;
        ++connections_;
        pending_.push_back(Pending{std::move(socket), std::move(peer), credentials, ack});
        // Each pending connection needs an idle thread of its own.
        spawn = pending_.size() > idle_;
    }
    if (!spawn) {
        wake_.notify_one();
        return true;
    }
    if (starter_(startWorker, this)) return true;
    // No thread: one pending connection has none to serve it, so the newest is refused.
    Pending refused;
    {
        MutexLock lock(mutex_);
        if (pending_.size() <= idle_) return true;  // a thread became idle meanwhile
        refused = std::move(pending_.back());
        pending_.pop_back();
        forget(refused.credentials.pid);
    }
    return false;
}

void ServingPool::join() { work(/*joined=*/true); }

void ServingPool::setMaxIdleThreads(uint32_t count) {
    MutexLock lock(mutex_);
    maxIdle_ = count;
}

uint32_t ServingPool::connections() {
    MutexLock lock(mutex_);
    return connections_;
}

void ServingPool::startWorker(void* pool) { static_cast<ServingPool*>(pool)->work(false); }

void ServingPool::forget(pid_t process) {
    --connections_;
    auto it = perPeer_.find(process);
    if (--it->second == 0) perPeer_.erase(it);
}

void ServingPool::work(bool joined) {
    while (true) {
        Pending next;
        {
            MutexLock lock(mutex_);
            if (pending_.empty()) {
                if (!joined && idle_ >= maxIdle_) return;
                ++idle_;
                while (pending_.empty()) wake_.wait(mutex_);
                --idle_;
            }
            next = std::move(pending_.front());
            pending_.pop_front();
        }
        serveOne(next);
    }
}

void ServingPool::serveOne(Pending& next) {
    const pid_t process = next.credentials.pid;
    FrameHeader header;
    header.type = static_cast<uint16_t>(FrameType::kHelloAck);
    header.length = sizeof(HelloPayload);
    // Answered here rather than by the looper, so that a connection refused above never
    // looked accepted to its peer.
    if (sendFrame(next.socket.get(), header, &next.ack, sizeof next.ack) == STATUS_OK) {
        CallConnection connection(std::move(next.socket), std::move(next.peer), next.credentials);
        serveConnection(connection);
    }
    next = Pending{};
    MutexLock lock(mutex_);
    forget(process);
}

}  // namespace binder_host::ipc
