// Peer processes of the cross-process benchmarks: started from the program's own folder
// through the tests' one child spawner (tests/support), stopped and reaped by the owning
// Peer. Not thread-safe: start and stop peers from the benchmark's setup, one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <test_support/child_process.h>

namespace orvek_bench {

// The folder of the running executable, where the peer executables are built.
std::string executableDir();

class Peer {
public:
    Peer() = default;
    // Starts `program` (a file in executableDir()) with `args` and this program's
    // environment plus `environment` ("NAME=value" entries); the child's descriptors 3,
    // 4, ... are `fds` in order, its standard streams this program's. Every peer asks in
    // its main for SIGTERM when its parent ends, so a crashed benchmark leaves nothing
    // behind. A peer that cannot start ends the run with a message.
    Peer(const std::string& program, const std::vector<std::string>& args,
         const std::vector<int>& fds, const std::vector<std::string>& environment = {});
    Peer(Peer&& other) noexcept = default;
    Peer& operator=(Peer&& other) noexcept;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { stop(); }

    bool running() const { return child_ != nullptr; }
    pid_t pid() const { return child_ ? child_->pid() : -1; }
    // SIGTERM, then waits for the child (a child that does not end in time is killed).
    void stop();

private:
    std::unique_ptr<orvek_test::ChildProcess> child_;
};

}  // namespace orvek_bench
