// The transport's system calls on Unix-domain stream sockets. Failures come back as
// status codes made by statusFromErrno; SIGPIPE is never raised.
#pragma once

#include <sys/types.h>

#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "socket/frame.h"
#include "socket/unique_fd.h"

namespace binder_host::ipc {

// A connected socket to the listener at `path`, blocking, close-on-exec.
binder_status_t connectTo(const std::string& path, UniqueFd* socket);

// A listening socket bound at `path` (which must not exist), non-blocking for accept.
binder_status_t listenAt(const std::string& path, UniqueFd* socket);

// The accepted connection, blocking, close-on-exec; STATUS_WOULD_BLOCK when none waits.
binder_status_t acceptFrom(int listener, UniqueFd* connection);

// Writes the header, then `length` payload bytes, with the descriptors attached to the
// first byte. Blocks until all is written; a peer that went away gives STATUS_DEAD_OBJECT.
binder_status_t sendFrame(int socket, const FrameHeader& header, const void* payload,
                          std::size_t length, const int* fds = nullptr, std::size_t fdCount = 0);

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
