// The transport's system calls on Unix-domain stream sockets. Failures come back as
// status codes made by statusFromErrno; SIGPIPE is never raised.
#pragma once

#include <sys/types.h>

#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "socket/frame.h"
#include "socket/limits.h"
#include "socket/unique_fd.h"

namespace binder_host::ipc {

// How long a connect waits for a listener that accepts nothing (its backlog is full).
inline constexpr int kConnectTimeoutMs = kDefaultLimits.connectTimeoutMs;

// A connected socket to the listener at `path`, blocking, close-on-exec. A listener that
// lets no connection through within `timeoutMs` (the transport's connectTimeoutMs) gives
// STATUS_WOULD_BLOCK.
binder_status_t connectTo(const std::string& path, UniqueFd* socket,
                          int timeoutMs = kConnectTimeoutMs);

// The same, for an entry of the binder directory: only a socket owned by `owner` that is
// the entry itself. A symbolic link or anything else there gives STATUS_PERMISSION_DENIED
// and is never connected to (connect() would follow a link out of the directory).
binder_status_t connectToSocketFile(const std::string& path, uid_t owner, UniqueFd* socket,
                                    int timeoutMs = kConnectTimeoutMs);

// Whether the entry is a socket of `owner` that some process listens on, asked without
// waiting: a listener whose backlog is full (its process stopped, or busy) counts as live.
// A symbolic link or anything else is never connected to and is not live.
bool listensAt(const std::string& path, uid_t owner);
// A listening socket bound at `path` (which must not exist), non-blocking for accept.
binder_status_t listenAt(const std::string& path, UniqueFd* socket);

// The accepted connection, blocking, close-on-exec; STATUS_WOULD_BLOCK when none waits.
binder_status_t acceptFrom(int listener, UniqueFd* connection);

// Writes the header, then `length` payload bytes, with the descriptors attached to the
// first byte. Blocks until all is written; a peer that went away gives STATUS_DEAD_OBJECT.
binder_status_t sendFrame(int socket, const FrameHeader& header, const void* payload,
                          std::size_t length, const int* fds = nullptr, std::size_t fdCount = 0);

// The same, giving up after `timeoutMs` (STATUS_TIMED_OUT) while the peer reads nothing:
// for writes made on behalf of others, which one peer's full buffer must not hold. After a
// timeout part of the frame may have gone, so the connection can only be closed.
binder_status_t sendFrameWithin(int socket, const FrameHeader& header, const void* payload,
                                std::size_t length, int timeoutMs);

struct PeerCredentials {
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);
};
// The peer process as the kernel saw it when the connection was made.
binder_status_t peerCredentials(int socket, PeerCredentials* credentials);
// Whether a hello's claimed pid and uid are the kernel's view of its sender.
bool helloMatches(const HelloPayload& hello, const PeerCredentials& credentials);

// Waits up to `timeoutMs` for the socket to become readable (or closed).
binder_status_t waitReadable(int socket, int timeoutMs);

}  // namespace binder_host::ipc
