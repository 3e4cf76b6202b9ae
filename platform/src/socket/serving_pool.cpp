#include "socket/serving_pool.h"

#include <thread>

#include "socket/call_connection.h"
#include "socket/calls.h"

namespace binder_host::ipc {

void ServingPool::serve(UniqueFd socket, std::shared_ptr<Peer> peer, PeerCredentials credentials) {
    bool spawn;
    {
        MutexLock lock(mutex_);
        pending_.push_back(Pending{std::move(socket), std::move(peer), credentials});
        // Each pending connection needs an idle thread of its own.
        spawn = pending_.size() > idle_;
    }
    if (spawn) {
        std::thread([this] { work(/*joined=*/false); }).detach();
    } else {
        wake_.notify_one();
    }
}

void ServingPool::join() { work(/*joined=*/true); }

void ServingPool::setMaxIdleThreads(uint32_t count) {
    MutexLock lock(mutex_);
    maxIdle_ = count;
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
        CallConnection connection(std::move(next.socket), std::move(next.peer), next.credentials);
        serveConnection(connection);
    }
}

}  // namespace binder_host::ipc
