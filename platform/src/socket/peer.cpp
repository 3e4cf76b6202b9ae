#include "socket/peer.h"

#include <sys/socket.h>

#include <algorithm>
#include <limits>

#include "socket/frame.h"
#include "socket/socket_io.h"

namespace binder_host::ipc {
namespace {

void removeFrom(std::vector<int>& fds, int fd) {
    fds.erase(std::remove(fds.begin(), fds.end(), fd), fds.end());
}

}  // namespace

bool Peer::markDead() {
    MutexLock lock(mutex_);
    if (dead_.exchange(true, std::memory_order_acq_rel)) return false;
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
    if (!alive() || lifelines_.empty()) return;
    while (count > 0) {
        FrameHeader header;
        header.type = static_cast<uint16_t>(FrameType::kRelease);
        header.target = object;
        header.code = static_cast<uint32_t>(
                std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
        count -= header.code;
        const int lifeline = lifelines_.front();
        const binder_status_t sent =
                sendFrameWithin(lifeline, header, nullptr, 0, kLifelineWriteTimeoutMs);
        if (sent == STATUS_OK) continue;
        // A peer that stopped reading is ended: shut down, its lifeline reads as closed
        // on the looper, which handles the death like any other. Other failures mean it is
        // going away already and the looper reports that.
        if (sent == STATUS_TIMED_OUT) ::shutdown(lifeline, SHUT_RDWR);
        return;
    }
}

}  // namespace binder_host::ipc
