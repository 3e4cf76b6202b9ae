#include "socket/peer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <unordered_map>

#include "socket/frame.h"

namespace binder_host::ipc {
namespace {

void removeFrom(std::vector<int>& fds, int fd) {
    fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
}

// The release notices queued for the peers of each process, whatever tokens it presents.
// Taken under a peer's lock and never the other way round; it takes no other.
class ProcessOutboxes {
public:
    static ProcessOutboxes& instance() {
        static ProcessOutboxes* const outboxes = new ProcessOutboxes;
        return *outboxes;
    }
    // Counts one more for `pid`, unless it has `cap` already.
    bool tryAdd(pid_t pid, size_t cap) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        size_t& queued = queued_[pid];
        if (queued >= cap) return false;
        ++queued;
        return true;
    }
    void remove(pid_t pid, size_t count) EXCLUDES(mutex_) {
        if (count == 0) return;
        MutexLock lock(mutex_);
        auto it = queued_.find(pid);
        if (it == queued_.end()) return;
        it->second -= std::min(it->second, count);
        if (it->second == 0) queued_.erase(it);
    }
    size_t of(pid_t pid) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        auto it = queued_.find(pid);
        return it == queued_.end() ? 0 : it->second;
    }

private:
    Mutex mutex_;
    std::unordered_map<pid_t, size_t> queued_ GUARDED_BY(mutex_);
};

}  // namespace

size_t queuedReleasesOfProcess(pid_t pid) { return ProcessOutboxes::instance().of(pid); }

Peer::~Peer() {
    MutexLock lock(mutex_);
    clearOutboxLocked();
}

bool Peer::markDead() {
    MutexLock lock(mutex_);
    if (dead_.exchange(true, std::memory_order_acq_rel)) return false;
    // Never sent now: they no longer count against its process.
    clearOutboxLocked();
    for (int fd : lifelines_) ::shutdown(fd, SHUT_RDWR);
    for (int fd : callSockets_) ::shutdown(fd, SHUT_RDWR);
    return true;
}

void Peer::addLifeline(int fd) {
    MutexLock lock(mutex_);
    lifelines_.push_back(fd);
    if (!alive()) ::shutdown(fd, SHUT_RDWR);
}

void Peer::removeLifeline(int fd) {
    MutexLock lock(mutex_);
    removeFrom(lifelines_, fd);
    if (outbox_.watchedFd != fd && !lifelines_.empty()) return;
    // What it had not taken is lost with it; another lifeline starts afresh.
    clearOutboxLocked();
    outbox_ = ReleaseOutbox{};
}

size_t Peer::lifelineCount() {
    MutexLock lock(mutex_);
    return lifelines_.size();
}

void Peer::addCallSocket(int fd) {
    MutexLock lock(mutex_);
    callSockets_.push_back(fd);
    if (!alive()) ::shutdown(fd, SHUT_RDWR);
}

void Peer::removeCallSocket(int fd) {
    MutexLock lock(mutex_);
    removeFrom(callSockets_, fd);
}

void Peer::sendRelease(uint64_t object, uint64_t count) {
    MutexLock lock(mutex_);
    if (!alive() || lifelines_.empty() || outbox_.overflowed) return;
    const int lifeline = lifelines_.front();
    while (count > 0) {
        if (outbox_.frames.size() >= limits_.queuedReleases ||
            !ProcessOutboxes::instance().tryAdd(pid_, limits_.queuedReleasesPerProcess)) {
            // It stopped reading: shut down, its lifeline reads as closed on the looper,
            // which handles the death like any other.
            ::shutdown(lifeline, SHUT_RDWR);
            clearOutboxLocked();
            outbox_.overflowed = true;
            return;
        }
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kRelease);
        header.target = object;
        header.code = static_cast<uint32_t>(
                std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
        count -= header.code;
        outbox_.frames.push_back(header);
    }
    if (outbox_.watchedFd >= 0) return;  // the looper sends them when it can
    if (!flushLocked(lifeline)) return;
    if (!outbox_.frames.empty()) watchLocked(lifeline, true);
}

void Peer::flushReleases(int fd) {
    MutexLock lock(mutex_);
    if (outbox_.watchedFd != fd) return;
    if (!flushLocked(fd) || outbox_.frames.empty()) watchLocked(fd, false);
}

size_t Peer::queuedReleases() {
    MutexLock lock(mutex_);
    return outbox_.frames.size();
}

bool Peer::flushLocked(int lifeline) {
    while (!outbox_.frames.empty()) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&outbox_.frames.front());
        const size_t left = sizeof(FrameHeader) - outbox_.sentOfFront;
        const ssize_t sent =
                ::send(lifeline, bytes + outbox_.sentOfFront, left, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (sent <= 0) {
            // It is going away already; the looper reports that.
            clearOutboxLocked();
            return false;
        }
        outbox_.sentOfFront += static_cast<size_t>(sent);
        if (outbox_.sentOfFront == sizeof(FrameHeader)) {
            outbox_.frames.pop_front();
            outbox_.sentOfFront = 0;
            ProcessOutboxes::instance().remove(pid_, 1);
        }
    }
    return true;
}

void Peer::clearOutboxLocked() {
    ProcessOutboxes::instance().remove(pid_, outbox_.frames.size());
    outbox_.frames.clear();
    outbox_.sentOfFront = 0;
}

void Peer::watchLocked(int lifeline, bool watch) {
    // The looper checks that `lifeline` is still this peer's open lifeline, under its own
    // lock, which it never holds while taking a peer's.
    const bool watched = watch_ != nullptr && watch_->watchWritable(lifeline, this, watch);
    outbox_.watchedFd = watch && watched ? lifeline : -1;
}

}  // namespace binder_host::ipc
