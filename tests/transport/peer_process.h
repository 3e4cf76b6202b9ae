// A peer process for the transport tests: the transport_peer executable, spawned with
// posix_spawn (never fork, since the test process has threads), serving one service.
#pragma once

#include <sys/types.h>

#include <string>

#include <android/binder_ibinder.h>

namespace transport_test {

// Owns the child and the pipes to its standard input and output. The child ends when its
// standard input closes, so even a test process that dies leaves no peer behind. Keep to
// one thread.
class PeerProcess {
public:
    // Spawns the peer publishing `service` in this process's BINDER_HOST_DIR.
    explicit PeerProcess(std::string service);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& serviceName() const { return service_; }
    // Empty when spawning worked; otherwise what failed.
    const std::string& error() const { return error_; }

    // The peer's service, waiting until it is published: a new strong reference
    // (associated with the peer class), or null.
    AIBinder* service();
    // Waits up to timeoutMs for the byte the peer writes to its standard output.
    bool readByte(char expected, int timeoutMs);
    // SIGKILL, then reaps it.
    void kill();

private:
    // Reaps the child, waiting up to timeoutMs; false when it is still running.
    bool reap(int timeoutMs);

    std::string service_;
    std::string error_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdin_ = -1;   // our end
    int stdout_ = -1;  // our end
};

}  // namespace transport_test
