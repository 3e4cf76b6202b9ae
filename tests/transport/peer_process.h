// A peer process for the transport tests: the transport_peer executable, serving one
// service, started through the tests' one child spawner.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <test_support/child_process.h>

namespace transport_test {

// Owns the child and the pipes to its standard input and output; its standard error is
// this process's. The child ends when its standard input closes, so even a test process
// that dies leaves no peer behind. Keep to one thread.
class PeerProcess {
public:
    // Spawns the peer publishing `service` in this process's BINDER_HOST_DIR.
    explicit PeerProcess(std::string service);
    // The same, passing `options` to the peer after the name (peer_main.cpp lists them),
    // and `environment` ("NAME=value") added to its environment.
    PeerProcess(std::string service, const std::vector<std::string>& options,
                const std::vector<std::string>& environment = {});
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return child_ ? child_->pid() : -1; }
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
    std::string service_;
    std::string error_;
    std::unique_ptr<orvek_test::ChildProcess> child_;
};

}  // namespace transport_test
