// This process as its peers see it: its identity, the binder directory, its endpoint there,
// and the hello that opens every connection.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <android/binder_status.h>

#include "socket/frame.h"
#include "socket/frame_reader.h"
#include "socket/limits.h"
#include "socket/socket_io.h"
#include "thread_annotations.h"

namespace binder_host::ipc {

// The identity is a random 64-bit token (never 0) with the pid and effective uid; the
// endpoint is the socket `proc.<pid>.<token>` in the directory, where peers connect their
// lifelines and call connections (the transport binds it on first need, through the
// service registry, and the looper answers it). Owned by the transport
// (Transport::endpoint()), never destroyed. Every method may be called from any thread.
class Endpoint {
public:
    // Reads the directory from the environment (binder directory row of the Limits).
    Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    uint64_t token() const { return token_; }
    pid_t pid() const { return pid_; }
    const std::string& directory() const { return directory_; }
    // Checks the directory once (creating it when missing); null when usable, otherwise
    // why not. The first check that finds it usable removes the files killed processes
    // left there (stale_files.h).
    const char* directoryProblem() EXCLUDES(mutex_);

    // The hello this process sends and answers with.
    HelloPayload hello(ConnectionKind kind) const;
    // This process's endpoint file name, and the endpoint path of any process.
    std::string fileName() const;
    std::string pathOf(uint64_t token, pid_t pid) const;
    // The start of the names of this process's temporary files in the directory.
    std::string temporaryPrefix() const;

private:
    const uint64_t token_;
    const pid_t pid_;
    const std::string directory_;

    Mutex mutex_;
    const char* directoryProblem_ GUARDED_BY(mutex_) = nullptr;
    bool directoryChecked_ GUARDED_BY(mutex_) = false;
};

// What an endpoint's file name says: the pid and token of the process that bound it.
struct EndpointName {
    pid_t pid = 0;
    uint64_t token = 0;
};
// The process whose endpoint `fileName` would be ("proc.<pid>.<token>", as fileName()
// writes it: a decimal pid above 0, 16 lower-case hex digits, not 0), if it is one.
std::optional<EndpointName> parseEndpointName(std::string_view fileName);

// How long a connecting side waits for the answer to its hello by default (a connection
// accepted here waits kHelloArrivalTimeoutMs for its own, pending_hellos.h; limits.h).
inline constexpr int kHandshakeTimeoutMs = kDefaultLimits.handshakeTimeoutMs;

// Sends this process's hello `mine` on a fresh connection and reads the answer, waiting at
// most `timeoutMs` (the transport's handshakeTimeoutMs) for all of it. The answer's pid and
// uid must be the kernel's view of the listening process, which *credentials receives.
binder_status_t handshake(int fd, const HelloPayload& mine, int timeoutMs, FrameReader& reader,
                          HelloPayload* theirs, PeerCredentials* credentials);

}  // namespace binder_host::ipc
