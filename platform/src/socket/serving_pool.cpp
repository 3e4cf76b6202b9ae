#include "socket/serving_pool.h"

#include <sys/socket.h>

#include <algorithm>

#include "socket/admission.h"
#include "socket/call_connection.h"
#include "socket/calls.h"
#include "socket/descriptor_budget.h"
#include "socket/detached_thread.h"
#include "socket/peer.h"

namespace binder_host::ipc {

// The serving thread's side of one connection's state: a request is served only while
// the connection has not given way.
class ServingPool::Turns final : public RequestTurns {
public:
    Turns(ServingPool& pool, std::shared_ptr<Served> served)
        : pool_(pool), served_(std::move(served)) {}

    bool beginRequest(bool callerWaits) override {
        MutexLock lock(pool_.mutex_);
        if (served_->state == Served::State::kGone) return !callerWaits;
        served_->state = Served::State::kBusy;
        return true;
    }
    void endRequest() override {
        MutexLock lock(pool_.mutex_);
        if (served_->state == Served::State::kGone) return;
        served_->state = Served::State::kIdle;
        served_->idleSince = std::chrono::steady_clock::now();
    }

private:
    ServingPool& pool_;
    const std::shared_ptr<Served> served_;
};

ServingPool::ServingPool(Limits limits, ThreadStarter starter, CallLinks& links)
    : limits_(limits), starter_(starter), links_(links), maxIdle_(limits.maxIdleThreads) {}

bool ServingPool::serve(UniqueFd socket, std::shared_ptr<Peer> peer, PeerCredentials credentials,
                        const HelloPayload& ack) {
    // A process may present as many tokens as it has lifelines; its pid is the kernel's.
    const pid_t process = credentials.pid;
    bool spawn;
    std::shared_ptr<Served> served;
    {
        MutexLock lock(mutex_);
        const ProcessShares::Limits limits{
                limits_.perPeer, withinDescriptorShare(limits_.total, limits_.descriptorShare)};
        const Verdict verdict = admitShare(shares_, process, limits);
        if (!verdict.admitted()) return false;  // the socket closes here, unanswered
        if (verdict.givesWay != 0) giveWay(verdict.givesWay);
        served = std::make_shared<Served>();
        served->fd = socket.get();
        served->process = process;
        shares_.add(process);
        served_[process].push_back(served);
        pending_.push_back(Pending{std::move(socket), std::move(peer), credentials, ack, served});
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
        forget(refused.served);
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
    return static_cast<uint32_t>(shares_.total());
}

uint32_t ServingPool::betweenRequests() {
    MutexLock lock(mutex_);
    uint32_t count = 0;
    for (const auto& [process, list] : served_) {
        for (const auto& served : list) count += served->state == Served::State::kIdle;
    }
    return count;
}

void ServingPool::startWorker(void* pool) { static_cast<ServingPool*>(pool)->work(false); }

void ServingPool::giveWay(pid_t process) {
    std::vector<std::shared_ptr<Served>>& list = served_[process];
    std::shared_ptr<Served> chosen;
    for (const auto& served : list) {
        if (served->state != Served::State::kIdle) continue;
        if (chosen == nullptr || served->idleSince < chosen->idleSince) chosen = served;
    }
    if (chosen != nullptr) {
        // Between requests its serving thread only reads, so this is the only writer. A
        // client whose buffer is full misses the notice: it stopped reading anyway.
        FrameHeader notice;
        notice.type = static_cast<uint16_t>(FrameType::kGiveWay);
        ::send(chosen->fd, &notice, sizeof notice, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
        for (auto it = list.rbegin(); it != list.rend() && chosen == nullptr; ++it) {
            if ((*it)->state != Served::State::kGone) chosen = *it;
        }
    }
    if (chosen == nullptr) return;  // counted connections are listed: not reached
    // Listed connections are open: their sockets close only after forget().
    ::shutdown(chosen->fd, SHUT_RDWR);
    chosen->state = Served::State::kGone;
    shares_.remove(process);
}

void ServingPool::forget(const std::shared_ptr<Served>& served) {
    if (served->state != Served::State::kGone) shares_.remove(served->process);
    served->state = Served::State::kGone;
    auto it = served_.find(served->process);
    std::vector<std::shared_ptr<Served>>& list = it->second;
    list.erase(std::find(list.begin(), list.end(), served));
    if (list.empty()) served_.erase(it);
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
    const std::shared_ptr<Served> served = std::move(next.served);
    FrameHeader header;
    header.type = static_cast<uint16_t>(FrameType::kHelloAck);
    header.length = sizeof(HelloPayload);
    bool answered = false;
    {
        MutexLock lock(mutex_);
        answered = served->state != Served::State::kGone;
    }
    // Answered here rather than by the looper, so that a connection refused above never
    // looked accepted to its peer.
    if (answered && sendFrame(next.socket.get(), header, &next.ack, sizeof next.ack) == STATUS_OK) {
        auto connection = std::make_unique<CallConnection>(links_, std::move(next.socket),
                                                           std::move(next.peer), next.credentials);
        {
            MutexLock lock(mutex_);
            if (served->state == Served::State::kWaiting) {
                served->state = Served::State::kIdle;
                served->idleSince = std::chrono::steady_clock::now();
            }
        }
        Turns turns(*this, served);
        serveConnection(*connection, &turns);
        {
            MutexLock lock(mutex_);
            forget(served);
        }
        // Unlisted already, so no one gives it way once its descriptor may be reused.
        connection.reset();
        next = Pending{};
        return;
    }
    {
        MutexLock lock(mutex_);
        forget(served);
    }
    next = Pending{};
}

}  // namespace binder_host::ipc
