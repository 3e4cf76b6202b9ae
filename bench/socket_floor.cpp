// The floors of every cross-process figure, each a peer process that echoes the bytes it
// gets, as many as the transport's request frame: a raw AF_UNIX ping-pong with one write
// and one blocking read on each side per round trip (the blocking floor); the same
// ping-pong with both sides polling their socket with reads that do not block (what
// polling a socket can cost at best); and a ping-pong in shared memory with both sides
// spinning on it (busy_poll.h), no system call at all (the polling floor). Both polling
// floors run their two sides pinned to two CPUs of their own.
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_config.h"
#include "busy_poll.h"
#include "peer.h"

namespace orvek_bench {
namespace {

// How long a floor's client waits for an answer before it gives the peer up.
constexpr std::chrono::seconds kAnswerLimit(5);

// `count` connections to one echo peer, started once for all floors that use it.
struct EchoPeer {
    std::vector<int> fds;
    Peer peer;

    EchoPeer(int count, bool poll) {
        std::vector<int> remote;
        for (int i = 0; i < count; ++i) {
            int pair[2];
            if (socketpair(AF_UNIX, kFloorSocketType | SOCK_CLOEXEC, 0, pair) != 0) {
                std::perror("bench: socketpair");
                std::exit(1);
            }
            fds.push_back(pair[0]);
            remote.push_back(pair[1]);
        }
        std::vector<std::string> args{std::to_string(count)};
        if (poll) {
            args.emplace_back("poll");
            args.push_back(std::to_string(floorCpus().peer));
        }
        peer = Peer("orvek_bench_socket_echo", args, remote);
        for (int fd : remote) close(fd);
    }
    ~EchoPeer() {
        for (int fd : fds) close(fd);  // the peer's threads see end of file and return
        peer.stop();
    }
};

// One connection per client thread of the widest run.
EchoPeer& echoPeer() {
    static EchoPeer peer(kMaxClientThreads, /*poll=*/false);
    return peer;
}

EchoPeer& pollingEchoPeer() {
    static EchoPeer peer(1, /*poll=*/true);
    return peer;
}

bool writeAll(int fd, const char* bytes, size_t size) {
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool roundTrip(int fd, const char* request, char* reply, size_t size) {
    if (!writeAll(fd, request, size)) return false;
    for (size_t done = 0; done < size;) {
        ssize_t n = read(fd, reply + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool pollingRoundTrip(int fd, const char* request, char* reply, size_t size) {
    if (!writeAll(fd, request, size)) return false;
    for (size_t done = 0; done < size;) {
        ssize_t n = -1;
        const bool answered = spinUntil(
                [&] {
                    n = recv(fd, reply + done, size - done, MSG_DONTWAIT);
                    return !(n < 0 && (errno == EAGAIN || errno == EINTR));
                },
                kAnswerLimit);
        if (!answered || n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

template <bool (*trip)(int, const char*, char*, size_t)>
void pingPong(benchmark::State& state, EchoPeer& peer, size_t size) {
    int fd = peer.fds[static_cast<size_t>(state.thread_index())];
    std::vector<char> request(size, 'x');
    std::vector<char> reply(size);
    for (auto _ : state) {
        if (!trip(fd, request.data(), reply.data(), size)) {
            state.SkipWithError("echo peer gone");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void startPeer(const benchmark::State&) { echoPeer(); }

// The busy-poll floors pin the benchmark's thread for their run (busy_poll.h), and give it
// its own affinity back after.
cpu_set_t gUnpinned;

void pinClient() {
    sched_getaffinity(0, sizeof gUnpinned, &gUnpinned);
    pinThisThread(floorCpus().client);
}

void unpinClient(const benchmark::State&) { sched_setaffinity(0, sizeof gUnpinned, &gUnpinned); }

void startPollingPeer(const benchmark::State&) {
    pollingEchoPeer();
    pinClient();
}

void BM_socketPingPong_32B(benchmark::State& state) {
    pingPong<roundTrip>(state, echoPeer(), kSocketBytes32);
}
void BM_socketPingPong_4KiB(benchmark::State& state) {
    pingPong<roundTrip>(state, echoPeer(), kSocketBytes4K);
}
void BM_pollingPingPong_32B(benchmark::State& state) {
    pingPong<pollingRoundTrip>(state, pollingEchoPeer(), kSocketBytes32);
}
void BM_pollingPingPong_4KiB(benchmark::State& state) {
    pingPong<pollingRoundTrip>(state, pollingEchoPeer(), kSocketBytes4K);
}

// The channel shared with orvek_bench_shm_echo, made once for the run.
struct ShmPeer {
    ShmChannel* channel = nullptr;
    Peer peer;

    ShmPeer() {
        int fd = memfd_create("orvek_bench_shm", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, sizeof(ShmChannel)) != 0) {
            std::perror("bench: memfd");
            std::exit(1);
        }
        void* mapped = mmap(nullptr, sizeof(ShmChannel), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            std::perror("bench: mmap");
            std::exit(1);
        }
        channel = new (mapped) ShmChannel();
        peer = Peer("orvek_bench_shm_echo", {std::to_string(floorCpus().peer)}, {fd});
        close(fd);
    }
    ~ShmPeer() { peer.stop(); }
};

ShmPeer& shmPeer() {
    static ShmPeer peer;
    return peer;
}

void startShmPeer(const benchmark::State&) {
    shmPeer();
    pinClient();
}

void shmPingPong(benchmark::State& state, size_t size) {
    ShmChannel& channel = *shmPeer().channel;
    std::vector<uint8_t> request(size, 'x');
    std::vector<uint8_t> reply(size);
    uint32_t count = channel.requests.load(std::memory_order_relaxed);
    for (auto _ : state) {
        std::memcpy(channel.request, request.data(), size);
        channel.length = static_cast<uint32_t>(size);
        channel.requests.store(++count, std::memory_order_seq_cst);
        if (channel.sleeping.load(std::memory_order_seq_cst) != 0) wakeShmEcho(channel);
        if (!spinUntil([&] { return channel.replies.load(std::memory_order_acquire) == count; },
                       kAnswerLimit)) {
            state.SkipWithError("shared-memory echo gone");
            break;
        }
        std::memcpy(reply.data(), channel.reply, size);
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_shmPingPong_32B(benchmark::State& state) { shmPingPong(state, kSocketBytes32); }
void BM_shmPingPong_4KiB(benchmark::State& state) { shmPingPong(state, kSocketBytes4K); }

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
    benchmark::RegisterBenchmark("floor/pollingPingPong/32B", BM_pollingPingPong_32B)
            ->Setup(startPollingPeer)
            ->Teardown(unpinClient)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/pollingPingPong/4KiB", BM_pollingPingPong_4KiB)
            ->Setup(startPollingPeer)
            ->Teardown(unpinClient)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/shmPingPong/32B", BM_shmPingPong_32B)
            ->Setup(startShmPeer)
            ->Teardown(unpinClient)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/shmPingPong/4KiB", BM_shmPingPong_4KiB)
            ->Setup(startShmPeer)
            ->Teardown(unpinClient)
            ->UseRealTime();
}

}  // namespace orvek_bench
