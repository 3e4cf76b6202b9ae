// The floor of every cross-process figure: a raw AF_UNIX ping-pong with a peer process,
// one write and one blocking read on each side per round trip, nothing else.
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_config.h"
#include "peer.h"

namespace orvek_bench {
namespace {

// One connection per client thread of the widest run, started once for all socket floors.
struct EchoPeer {
    std::vector<int> fds;
    Peer peer;

    EchoPeer() {
        std::vector<int> remote;
        for (int i = 0; i < kMaxClientThreads; ++i) {
            int pair[2];
            if (socketpair(AF_UNIX, kFloorSocketType | SOCK_CLOEXEC, 0, pair) != 0) {
                std::perror("bench: socketpair");
                std::exit(1);
            }
            fds.push_back(pair[0]);
            remote.push_back(pair[1]);
        }
        peer = Peer("orvek_bench_socket_echo", {std::to_string(kMaxClientThreads)}, remote);
        for (int fd : remote) close(fd);
    }
    ~EchoPeer() {
        for (int fd : fds) close(fd);  // the peer's threads see end of file and return
        peer.stop();
    }
};

EchoPeer& echoPeer() {
    static EchoPeer peer;
    return peer;
}

bool roundTrip(int fd, const char* request, char* reply, size_t size) {
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, request + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    for (size_t done = 0; done < size;) {
        ssize_t n = read(fd, reply + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void pingPong(benchmark::State& state, size_t size) {
    int fd = echoPeer().fds[static_cast<size_t>(state.thread_index())];
    std::vector<char> request(size, 'x');
    std::vector<char> reply(size);
    for (auto _ : state) {
        if (!roundTrip(fd, request.data(), reply.data(), size)) {
            state.SkipWithError("echo peer gone");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void startPeer(const benchmark::State&) { echoPeer(); }

void BM_socketPingPong_32B(benchmark::State& state) { pingPong(state, kSocketBytes32); }
void BM_socketPingPong_4KiB(benchmark::State& state) { pingPong(state, kSocketBytes4K); }

}  // namespace

void registerSocketFloors() {
    benchmark::RegisterBenchmark("floor/socketPingPong/32B", BM_socketPingPong_32B)
            ->Setup(startPeer)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/socketPingPong/4KiB", BM_socketPingPong_4KiB)
            ->Setup(startPeer)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/socketPingPong/32B/connections", BM_socketPingPong_32B)
            ->Setup(startPeer)
            ->UseRealTime()
            ->ThreadRange(1, kMaxClientThreads);
}

}  // namespace orvek_bench
