// Peer processes of the cross-process benchmarks: started with posix_spawn from the
// program's own folder, stopped and reaped by the owning Peer. Not thread-safe: start and
// stop peers from the benchmark's setup, one thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace orvek_bench {

// The folder of the running executable, where the peer executables are built.
std::string executableDir();

class Peer {
public:
    Peer() = default;
    // Starts `program` (a file in executableDir()) with `args`; the child's descriptors 3,
    // 4, ... are `fds` in order. Every peer asks in its main for SIGTERM when its parent
    // ends, so a crashed benchmark leaves nothing behind.
    Peer(const std::string& program, const std::vector<std::string>& args,
         const std::vector<int>& fds);
    Peer(Peer&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Peer& operator=(Peer&& other) noexcept;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { stop(); }

    bool running() const { return pid_ > 0; }
    // SIGTERM, then waits for the child.
    void stop();

private:
    pid_t pid_ = -1;
};

// A private runtime folder for the service registry, made once per run and removed at exit;
// BINDER_HOST_DIR points at it for this process and every peer it starts.
void useTemporaryRuntimeDir();

}  // namespace orvek_bench
