#include "socket/looper.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "errno_status.h"
#include "retry.h"
#include "socket/admission.h"
#include "socket/detached_thread.h"
#include "socket/peer.h"
#include "socket/socket_io.h"
#include "spares.h"

namespace binder_host::ipc {

// The thread keeps using this object and its loop has no exit, so the Looper must live as long as
// the process. The epoll set is made before the thread, which waits on it at once.
binder_status_t Looper::start() {
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_.valid()) return statusFromErrno(errno);
    const auto run = [](void* looper) { static_cast<Looper*>(looper)->run(); };
    return startDetachedThread(run, this) ? STATUS_OK : STATUS_NO_MEMORY;
}

void Looper::add(Entry entry) {
    const int fd = entry.fd.get();
    {
        MutexLock lock(mutex_);
        entries_[fd] = std::make_unique<Entry>(std::move(entry));
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event);
}

void Looper::addListener(UniqueFd listener) {
    add(Entry{Kind::kListener, std::move(listener), nullptr, nullptr, {}});
}

void Looper::addLifeline(UniqueFd lifeline, std::shared_ptr<Peer> peer) {
    // For a lifeline that needs no handshake here, so it does not count in handshakes_. One that a
    // peer opened gets its kind changed in serveHandshake() instead.
    add(Entry{Kind::kLifeline,
              std::move(lifeline),
              std::move(peer),
              std::make_unique<FrameReader>(256, /*maxPayload=*/0),
              {}});
}

bool Looper::watchWritable(int fd, const Peer* peer, bool watch) {
    MutexLock lock(mutex_);
    auto it = entries_.find(fd);
    if (it == entries_.end() || it->second->kind != Kind::kLifeline ||
        it->second->peer.get() != peer) {
        return false;
    }
    modify(fd, watch);
    return true;
}

void Looper::modify(int fd, bool writable) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | (writable ? EPOLLOUT : 0u);
    event.data.fd = fd;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event);
}

void Looper::remove(int fd) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    std::unique_ptr<Entry> entry;
    {
        MutexLock lock(mutex_);
        auto it = entries_.find(fd);
        if (it == entries_.end()) return;
        entry = std::move(it->second);
        entries_.erase(it);
        if (entry->kind == Kind::kHandshake) handshakes_.remove(fd);
    }
    if (entry->kind == Kind::kLifeline) entry->peer->removeLifeline(fd);
    // No line goes to a monitor's socket once it is detached: only then may it close.
    if (entry->kind == Kind::kMonitor) monitors_->detach(fd);
    // The entry's socket closes here, on the looper's thread.
}

void Looper::setListening(bool listening) {
    std::vector<int> listeners;
    {
        MutexLock lock(mutex_);
        for (auto& [fd, entry] : entries_) {
            if (entry->kind == Kind::kListener) listeners.push_back(fd);
        }
    }
    for (int fd : listeners) {
        epoll_event event{};
        event.events = listening ? EPOLLIN | EPOLLRDHUP : 0;
        event.data.fd = fd;
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event);
    }
    listening_ = listening;
    if (!listening) {
        resumeListeningAt_ = std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(limits_.acceptBackoffMs);
    }
}

int Looper::waitTimeoutMs(std::optional<std::chrono::steady_clock::time_point> staleAt) const {
    int timeout = -1;
    if (staleAt) {
        // Rounded up, so that the wake comes once the oldest is stale, not just before.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                  *staleAt - std::chrono::steady_clock::now())
                                  .count();
        timeout = static_cast<int>(std::clamp<int64_t>(left, 0, limits_.helloArrivalTimeoutMs));
    }
    if (!listening_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  resumeListeningAt_ - std::chrono::steady_clock::now())
                                  .count();
        const int backoff = static_cast<int>(std::clamp<int64_t>(left, 0, limits_.acceptBackoffMs));
        timeout = timeout < 0 ? backoff : std::min(timeout, backoff);
    }
    // Large buffers the process keeps go once unused long enough, also while it is idle.
    const int buffers = msUntilIdleBuffer();
    if (buffers >= 0) timeout = timeout < 0 ? buffers : std::min(timeout, buffers);
    return timeout;
}

void Looper::run() {
    epoll_event events[32];
    while (true) {
        // When the connection waiting longest for its hello has waited its whole time.
        std::optional<std::chrono::steady_clock::time_point> staleAt;
        {
            MutexLock lock(mutex_);
            staleAt = handshakes_.oldestAcceptedAt();
        }
        if (staleAt) *staleAt += std::chrono::milliseconds(limits_.helloArrivalTimeoutMs);
        if (!listening_ && std::chrono::steady_clock::now() >= resumeListeningAt_) {
            setListening(true);
        }
        const int timeout = waitTimeoutMs(staleAt);
        const int ready =
                retryOnEintr([&] { return ::epoll_wait(epoll_.get(), events, 32, timeout); });
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            const uint32_t readyEvents = events[i].events;
            Entry* entry;
            {
                MutexLock lock(mutex_);
                auto it = entries_.find(fd);
                if (it == entries_.end()) continue;
                entry = it->second.get();
            }
            // Only this thread destroys entries, so `entry` stays valid without the lock.
            bool keep = true;
            switch (entry->kind) {
                case Kind::kListener:
                    keep = acceptAll(fd);
                    break;
                case Kind::kHandshake:
                    keep = serveHandshake(*entry);
                    break;
                case Kind::kLifeline:
                    if ((readyEvents & EPOLLOUT) != 0) entry->peer->flushReleases(fd);
                    if ((readyEvents & ~static_cast<uint32_t>(EPOLLOUT)) != 0) {
                        keep = serveLifeline(*entry);
                    }
                    break;
                case Kind::kMonitor:
                    keep = serveMonitor(fd, readyEvents);
                    break;
            }
            if (!keep) remove(fd);
        }
        if (staleAt) closeStaleHandshakes();
        releaseIdleBuffers();
    }
}

bool Looper::acceptAll(int listener) {
    while (true) {
        UniqueFd connection;
        const binder_status_t status = acceptFrom(listener, &connection);
        if (status == STATUS_WOULD_BLOCK) return true;  // drained
        if (status == STATUS_DEAD_OBJECT) continue;     // its connecting side went first
        if (status != STATUS_OK) {
            // Out of descriptors or memory: the listener stays readable, so polling it
            // again would spin. It rests a while; what is already open is still served.
            setListening(false);
            return true;
        }
        if (!admitHandshake(connection)) continue;  // closed unanswered
        add(Entry{Kind::kHandshake, std::move(connection), nullptr,
                  std::make_unique<FrameReader>(256, sizeof(HelloPayload)),
                  std::chrono::steady_clock::now()});
    }
}

bool Looper::admitHandshake(const UniqueFd& connection) {
    // Before a hello only the kernel says who connected.
    PeerCredentials credentials;
    if (peerCredentials(connection.get(), &credentials) != STATUS_OK) return false;
    PendingHellos::Admitted admitted;
    {
        MutexLock lock(mutex_);
        admitted = handshakes_.admit(connection.get(), credentials.pid,
                                     std::chrono::steady_clock::now(),
                                     PendingHellos::Limits{limits_.maxPendingHellosPerProcess,
                                                           limits_.maxPendingHellos});
    }
    if (admitted.evicted >= 0) remove(admitted.evicted);
    return admitted.admitted();
}

bool Looper::serveHandshake(Entry& entry) {
    if (entry.reader->fill(entry.fd.get(), /*wait=*/false) != STATUS_OK) {
        return false;  // closed, or descriptors where none belong
    }
    Frame frame;
    switch (entry.reader->next(&frame)) {
        case FrameReader::Parse::kNeedMore:
            return true;
        case FrameReader::Parse::kMalformed:
            return false;
        case FrameReader::Parse::kFrame:
            break;
    }
    if (admitHelloFrame(frame.header, entry.reader->hasBufferedBytes()) != Admission::kAdmitted) {
        return false;
    }
    HelloPayload hello;
    std::memcpy(&hello, frame.payload, sizeof hello);
    // Identity is the kernel's: a claim that differs from it is refused (admission.h), and so
    // is a token that another live process presented first. Refusing closes only this
    // connection.
    const int fd = entry.fd.get();
    PeerCredentials credentials;
    if (peerCredentials(fd, &credentials) != STATUS_OK ||
        admitHello(hello, events_.token(), credentials) != Admission::kAdmitted) {
        return false;
    }
    std::shared_ptr<Peer> peer;
    switch (static_cast<ConnectionKind>(hello.kind)) {
        case ConnectionKind::kLookup:
            break;
        case ConnectionKind::kMonitor:
            // Only this looper attaches monitors, so the room seen here is still there
            // after the answer.
            if (monitors_ == nullptr ||
                admitMonitor(credentials, ::geteuid(), monitors_->hasRoom()) !=
                        Admission::kAdmitted) {
                return false;
            }
            break;
        case ConnectionKind::kLifeline:
            peer = events_.acceptLifeline(hello, fd);
            if (peer == nullptr) return false;
            break;
        case ConnectionKind::kCall:
            // Every peer opens a lifeline before its first call connection.
            peer = events_.findPeer(hello.token);
            if (admitCallConnection(peer != nullptr ? peer->pid() : 0, credentials) !=
                Admission::kAdmitted) {
                return false;
            }
            break;
        default:
            return false;
    }
    const HelloPayload mine = events_.helloOf(static_cast<ConnectionKind>(hello.kind));
    if (hello.kind == static_cast<uint32_t>(ConnectionKind::kCall)) {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
        UniqueFd socket(entry.fd.release());
        {
            MutexLock lock(mutex_);
            entries_.erase(socket.get());
            handshakes_.remove(socket.get());
        }
        // The serving thread answers the hello; a refused connection closes unanswered.
        events_.serveCallConnection(std::move(socket), std::move(peer), credentials, mine);
        return true;  // already gone from the set
    }
    FrameHeader ack;
    ack.type = static_cast<uint16_t>(FrameType::kHelloAck);
    ack.length = sizeof(HelloPayload);
    if (sendFrame(fd, ack, &mine, sizeof mine) != STATUS_OK) {
        if (peer != nullptr && hello.kind == static_cast<uint32_t>(ConnectionKind::kLifeline)) {
            peer->removeLifeline(fd);
            events_.peerDied(peer);
        }
        return false;
    }
    switch (static_cast<ConnectionKind>(hello.kind)) {
        case ConnectionKind::kLifeline: {
            // Under the lock, as watchWritable() reads both from other threads.
            MutexLock lock(mutex_);
            handshakes_.remove(entry.fd.get());
            entry.kind = Kind::kLifeline;
            entry.peer = std::move(peer);
            return true;
        }
        case ConnectionKind::kMonitor:
            // A monitor's hello asks in its code for the bytes of each call it wants.
            return attachMonitor(
                    entry, std::min<std::size_t>(frame.header.code, limits_.maxTraceMonitorBytes));
        default:
            return false;
    }
}

bool Looper::attachMonitor(Entry& entry, std::size_t bytes) {
    const int fd = entry.fd.get();
    {
        MutexLock lock(mutex_);
        handshakes_.remove(fd);
        entry.kind = Kind::kMonitor;
        entry.reader.reset();  // never read again
    }
    const trace::TraceMonitors::Attached attached =
            monitors_->attach(fd, monitorDropped, this, bytes);
    if (attached.gaveWay >= 0) remove(attached.gaveWay);
    return attached.attached;
}

bool Looper::serveMonitor(int fd, uint32_t readyEvents) {
    // A monitor sends nothing after its hello: bytes, its end or an error all detach it,
    // unread, so that it cannot make this thread read or hold anything for it.
    if ((readyEvents & ~static_cast<uint32_t>(EPOLLOUT)) != 0) return false;
    monitors_->flushDropped(fd);
    return true;
}

void Looper::monitorDropped(void* looper, int fd, bool waitForRoom) {
    // Any thread, while the trace's monitors hold `fd` attached, so it is still open; the
    // looper's lock is not taken: the thread may hold any lock of its own while it traces.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | (waitForRoom ? EPOLLOUT : 0u);
    event.data.fd = fd;
    ::epoll_ctl(static_cast<Looper*>(looper)->epoll_.get(), EPOLL_CTL_MOD, fd, &event);
}

bool Looper::serveLifeline(Entry& entry) {
    const binder_status_t status = entry.reader->fill(entry.fd.get(), /*wait=*/false);
    if (status == STATUS_WOULD_BLOCK) return true;
    bool broken = status != STATUS_OK;
    while (!broken) {
        Frame frame;
        const FrameReader::Parse parse = entry.reader->next(&frame);
        if (parse == FrameReader::Parse::kNeedMore) break;
        if (parse == FrameReader::Parse::kMalformed ||
            frame.header.type != static_cast<uint16_t>(FrameType::kRelease) ||
            frame.header.length != 0 || frame.header.fdCount != 0 || frame.header.code == 0 ||
            !events_.release(frame.header.target, entry.peer->token(), frame.header.code)) {
            broken = true;
        }
    }
    if (!broken) return true;
    // The end of the stream is the peer's death; a broken frame ends the peer for us too.
    events_.peerDied(entry.peer);
    return false;
}

void Looper::closeStaleHandshakes() {
    const auto deadline = std::chrono::steady_clock::now() -
                          std::chrono::milliseconds(limits_.helloArrivalTimeoutMs);
    std::vector<int> stale;
    {
        MutexLock lock(mutex_);
        stale = handshakes_.acceptedBefore(deadline);
    }
    for (int fd : stale) remove(fd);
}

}  // namespace binder_host::ipc
