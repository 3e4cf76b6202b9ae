/*
 * Connects, listens and accepts on Unix stream sockets bound to file paths, and writes frames to
 * them. A client goes through connectToSocketFile, which checks the file before connectTo
 * connects; a server binds with listenAt and takes connections with acceptFrom. Both public send
 * functions end in sendFrameUntil, and differ there in whether a deadline applies. After a
 * connection is made, peerCredentials and helloMatches compare what the peer says of itself with
 * what the kernel reports. Nothing is shared between calls, and a descriptor is handed to the
 * caller on success only.
 */
#include "socket/socket_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "errno_status.h"
#include "retry.h"

namespace binder_host::ipc {
namespace {

bool makeAddress(const std::string& path, sockaddr_un* address) {
    *address = {};
    address->sun_family = AF_UNIX;
    // The terminating NUL has to fit as well, hence >=: with Linux's 108-byte sun_path, a path of
    // 107 characters is accepted and one of 108 is refused rather than cut short to name another
    // file.
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

binder_status_t newSocket(UniqueFd* socket) {
    socket->reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return socket->valid() ? STATUS_OK : statusFromErrno(errno);
}

}  // namespace

binder_status_t connectTo(const std::string& path, UniqueFd* socket, int timeoutMs) {
    sockaddr_un address;
    if (!makeAddress(path, &address)) return STATUS_BAD_VALUE;
    UniqueFd s;
    if (binder_status_t status = newSocket(&s); status != STATUS_OK) return status;
    // A listener whose backlog is full holds a blocking connect until it accepts, which a
    // hostile one never does: the send timeout bounds that wait (EAGAIN), and is lifted
    // again once connected, so that writes block as they always do.
    const timeval bound{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // A timeoutMs of 2500 becomes {2, 500000}, seconds and microseconds. Zero becomes {0, 0},
    // which the kernel takes as no limit at all.
    if (::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) {
        return statusFromErrno(errno);
    }
    int result = ::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // An interrupted connect goes on in the kernel; waiting for it is the retry.
    if (result != 0 && errno == EINTR) {
        pollfd entry{s.get(), POLLOUT, 0};
        if (retryOnEintr([&] { return ::poll(&entry, 1, -1); }) < 0) return statusFromErrno(errno);
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        result = error == 0 ? 0 : -1;
        errno = error;
    }
    if (result != 0) return statusFromErrno(errno);
    const timeval unbounded{0, 0};
    if (::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &unbounded, sizeof unbounded) != 0) {
        return statusFromErrno(errno);
    }
    *socket = std::move(s);
    return STATUS_OK;
}

binder_status_t connectToSocketFile(const std::string& path, uid_t owner, UniqueFd* socket,
                                    int timeoutMs) {
    struct stat info {};
    // lstat does not follow a symlink in the last component, so a link fails the S_ISSOCK test
    // below even when it points to a socket.
    if (retryOnEintr([&] { return ::lstat(path.c_str(), &info); }) != 0) {
        return statusFromErrno(errno);
    }
    if (!S_ISSOCK(info.st_mode) || info.st_uid != owner) return STATUS_PERMISSION_DENIED;
    return connectTo(path, socket, timeoutMs);
}

// Probes for a listener without waiting for it to accept. A missing file, a file of another type
// or owner, and a path too long for an address all count as not listening.
bool listensAt(const std::string& path, uid_t owner) {
    struct stat info {};
    if (retryOnEintr([&] { return ::lstat(path.c_str(), &info); }) != 0) return false;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != owner) return false;
    sockaddr_un address;
    if (!makeAddress(path, &address)) return false;
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe.valid()) return false;
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    // These errors still speak for a listener: EAGAIN means that its backlog is full, so it exists
    // but is slow to accept. ECONNREFUSED, from a socket file left behind with no listener, yields
    // false.
    return errno == EAGAIN || errno == EINPROGRESS || errno == EINTR;
}

// Fails if the path already exists, since bind does not replace a file; a stale socket file has to
// be gone before this is called. The listener is non-blocking, so accepting with nothing pending
// reports EAGAIN instead of waiting.
binder_status_t listenAt(const std::string& path, UniqueFd* socket) {
    sockaddr_un address;
    if (!makeAddress(path, &address)) return STATUS_BAD_VALUE;
    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.valid()) return statusFromErrno(errno);
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return statusFromErrno(errno);
    }
    if (::listen(s.get(), SOMAXCONN) != 0) {
        // By now bind has created the file, so it is removed again on failure. errno is saved
        // first because unlink may overwrite it.
        const int error = errno;
        ::unlink(path.c_str());
        return statusFromErrno(error);
    }
    *socket = std::move(s);
    return STATUS_OK;
}

binder_status_t acceptFrom(int listener, UniqueFd* connection) {
    // On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so the connection
    // is blocking even though listenAt made the listener non-blocking.
    UniqueFd c(retryOnEintr([&] { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }));
    if (!c.valid()) return statusFromErrno(errno);
    *connection = std::move(c);
    return STATUS_OK;
}

namespace {

// timeoutMs < 0: blocks as long as the peer does not read.
binder_status_t sendFrameUntil(int socket, const FrameHeader& header, const void* payload,
                               std::size_t length, const int* fds, std::size_t fdCount,
                               int timeoutMs) {
    const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // could end the process. MSG_DONTWAIT makes this one call non-blocking and leaves the socket's
    // own mode alone.
    const int flags = MSG_NOSIGNAL | (timeoutMs >= 0 ? MSG_DONTWAIT : 0);
    iovec parts[2] = {{const_cast<FrameHeader*>(&header), sizeof header},
                      {const_cast<void*>(payload), length}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerFrame)];
    msghdr message{};
    message.msg_iov = parts;
    // An empty payload is left out of the vector, so its pointer may then be null.
    message.msg_iovlen = length > 0 ? 2 : 1;
    // The control buffer has room for kMaxFdsPerFrame descriptors; this check must stay ahead of
    // the memcpy that fills it.
    if (fdCount > kMaxFdsPerFrame) return STATUS_FAILED_TRANSACTION;
    if (fdCount > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * fdCount);
    }
    std::size_t remaining = sizeof header + length;
    while (true) {
        const ssize_t sent = retryOnEintr([&] { return ::sendmsg(socket, &message, flags); });
        // Without a deadline EAGAIN is not waited out: on a socket that is itself non-blocking it
        // falls through and is returned as an error.
        if (sent < 0 && timeoutMs >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
            // The cast drops fractions, so with 0.9 ms left this is already 0 and the send times
            // out. Part of the frame may have gone by then, and the caller is not told how much,
            // so the stream cannot carry another frame after a timeout.
            if (left <= 0) return STATUS_TIMED_OUT;
            pollfd entry{socket, POLLOUT, 0};
            const int ready =
                    retryOnEintr([&] { return ::poll(&entry, 1, static_cast<int>(left)); });
            if (ready < 0) return statusFromErrno(errno);
            continue;
        }
        if (sent < 0) return statusFromErrno(errno);
        remaining -= static_cast<std::size_t>(sent);
        if (remaining == 0) return STATUS_OK;
        // A partial write: the descriptors went with the first part; send the rest.
        message.msg_control = nullptr;
        message.msg_controllen = 0;
        std::size_t skip = static_cast<std::size_t>(sent);
        // If the header took 24 bytes and 30 were sent, the first pass drops the header part and
        // leaves skip at 6, so the payload resumes at its seventh byte. With exactly 24 sent, >=
        // moves on to the payload at offset 0. The loop ends inside the vector because remaining
        // is not zero here.
        while (skip >= message.msg_iov->iov_len) {
            skip -= message.msg_iov->iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + skip;
        message.msg_iov->iov_len -= skip;
    }
}

}  // namespace

binder_status_t sendFrame(int socket, const FrameHeader& header, const void* payload,
                          std::size_t length, const int* fds, std::size_t fdCount) {
    return sendFrameUntil(socket, header, payload, length, fds, fdCount, /*timeoutMs=*/-1);
}

binder_status_t sendFrameWithin(int socket, const FrameHeader& header, const void* payload,
                                std::size_t length, int timeoutMs) {
    return sendFrameUntil(socket, header, payload, length, nullptr, 0, timeoutMs);
}

binder_status_t peerCredentials(int socket, PeerCredentials* credentials) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel recorded these values when the connection was set up, so the peer cannot choose
    // them by what it writes.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return statusFromErrno(errno);
    }
    credentials->pid = peer.pid;
    credentials->uid = peer.uid;
    return STATUS_OK;
}

bool helloMatches(const HelloPayload& hello, const PeerCredentials& credentials) {
    return hello.pid == credentials.pid && hello.uid == static_cast<uint32_t>(credentials.uid);
}

binder_status_t waitReadable(int socket, int timeoutMs) {
    pollfd entry{socket, POLLIN, 0};
    const int ready = retryOnEintr([&] { return ::poll(&entry, 1, timeoutMs); });
    if (ready < 0) return statusFromErrno(errno);
    // Success means that a read will not block, not that data is there: poll also wakes for a
    // hang-up or an error, which the read that follows has to discover. A negative timeoutMs waits
    // without limit.
    return ready == 0 ? STATUS_TIMED_OUT : STATUS_OK;
}

}  // namespace binder_host::ipc
