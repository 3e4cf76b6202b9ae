// The floors of every cross-process figure, each a peer process that echoes the bytes it
// gets, as many as the transport's request frame: a raw AF_UNIX ping-pong with one write
// and one blocking read on each side per round trip (the blocking floor); the same
// ping-pong with both sides polling their socket with reads that do not block (what
// polling a socket can cost at best); and a ping-pong in shared memory with both sides
// spinning on it (busy_poll.h), no system call at all (the polling floor, and at 64 KiB
// and 1 MiB - 1 KiB the copy floor: the three copies of a round trip at memory speed).
// Both polling floors run their two sides pinned to two CPUs of their own; so does the
// blocking ping-pong of the pinned row.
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
#include "benchmarks.h"
#include "busy_poll.h"
#include "peer.h"

namespace orvek_bench {
namespace {

// How long a floor's client waits for an answer before it gives the peer up.
constexpr std::chrono::seconds kAnswerLimit(5);

// How an echo peer reads: blocking or polling; pinned to a CPU (-1: not); echoing as it
// reads (message 0) or whole messages of `message` bytes.
struct EchoMode {
    bool poll = false;
    int cpu = -1;
    size_t message = 0;
};

// `count` connections to one echo peer, started once for all floors that use it.
struct EchoPeer {
    std::vector<int> fds;
    Peer peer;

    EchoPeer(int count, EchoMode mode) {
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
        if (mode.poll || mode.cpu >= 0 || mode.message > 0) {
            args.emplace_back(mode.poll ? "poll" : "block");
            args.push_back(std::to_string(mode.cpu));
        }
        if (mode.message > 0) args.push_back(std::to_string(mode.message));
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
    static EchoPeer peer(kMaxClientThreads, EchoMode{});
    return peer;
}

EchoPeer& pollingEchoPeer() {
    static EchoPeer peer(1, EchoMode{/*poll=*/true, floorCpus().peer});
    return peer;
}

// Blocking, pinned where the polling floors pin theirs: the floor of the pinned row.
EchoPeer& pinnedEchoPeer() {
    static EchoPeer peer(1, EchoMode{/*poll=*/false, floorCpusOfThisRun().peer});
    return peer;
}

// Blocking and not pinned, like echoPeer(), one whole message at a time.
EchoPeer& messageEchoPeer64K() {
    static EchoPeer peer(1, EchoMode{/*poll=*/false, -1, kSocketBytes64K});
    return peer;
}

EchoPeer& messageEchoPeer1M() {
    static EchoPeer peer(1, EchoMode{/*poll=*/false, -1, kSocketBytes1M});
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
void startMessagePeers(const benchmark::State&) {
    messageEchoPeer64K();
    messageEchoPeer1M();
}

void startPinnedPeer(const benchmark::State&) {
    pinnedEchoPeer();
    pinBenchThread();
}

void startPollingPeer(const benchmark::State&) {
    pollingEchoPeer();
    pinBenchThread();
}

void BM_socketPingPong_32B(benchmark::State& state) {
    pingPong<roundTrip>(state, echoPeer(), kSocketBytes32);
}
void BM_socketPingPong_4KiB(benchmark::State& state) {
    pingPong<roundTrip>(state, echoPeer(), kSocketBytes4K);
}
void BM_socketPingPong_64KiB(benchmark::State& state) {
    pingPong<roundTrip>(state, messageEchoPeer64K(), kSocketBytes64K);
}
void BM_socketPingPong_1MiB(benchmark::State& state) {
    pingPong<roundTrip>(state, messageEchoPeer1M(), kSocketBytes1M);
}
void BM_pinnedSocketPingPong_32B(benchmark::State& state) {
    pingPong<roundTrip>(state, pinnedEchoPeer(), kSocketBytes32);
}
void BM_pollingPingPong_32B(benchmark::State& state) {
    pingPong<pollingRoundTrip>(state, pollingEchoPeer(), kSocketBytes32);
}
void BM_pollingPingPong_4KiB(benchmark::State& state) {
    pingPong<pollingRoundTrip>(state, pollingEchoPeer(), kSocketBytes4K);
}

// A channel shared with orvek_bench_shm_echo, its areas `capacity` bytes each, made once
// for the run.
struct ShmPeer {
    ShmChannel* channel = nullptr;
    Peer peer;

    explicit ShmPeer(size_t capacity) {
        const size_t size = ShmChannel::mappingBytes(capacity);
        int fd = memfd_create("orvek_bench_shm", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
            std::perror("bench: memfd");
            std::exit(1);
        }
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            std::perror("bench: mmap");
            std::exit(1);
        }
        channel = new (mapped) ShmChannel();
        channel->capacity = static_cast<uint32_t>(capacity);
        peer = Peer("orvek_bench_shm_echo", {std::to_string(floorCpus().peer)}, {fd});
        close(fd);
    }
    ~ShmPeer() { peer.stop(); }
};

ShmPeer& shmPeer() {
    static ShmPeer peer(kSocketBytes4K);
    return peer;
}

// The copy floor of the large payloads: a mapping sized for the largest frame.
ShmPeer& largeShmPeer() {
    static ShmPeer peer(kSocketBytes1M);
    return peer;
}

void startShmPeer(const benchmark::State&) {
    shmPeer();
    pinBenchThread();
}

void startLargeShmPeer(const benchmark::State&) {
    largeShmPeer();
    pinBenchThread();
}

void shmPingPong(benchmark::State& state, ShmPeer& peer, size_t size) {
    ShmChannel& channel = *peer.channel;
    std::vector<uint8_t> request(size, 'x');
    std::vector<uint8_t> reply(size);
    uint32_t count = channel.requests.load(std::memory_order_relaxed);
    for (auto _ : state) {
        std::memcpy(channel.request(), request.data(), size);
        channel.length = static_cast<uint32_t>(size);
        channel.requests.store(++count, std::memory_order_seq_cst);
        if (channel.sleeping.load(std::memory_order_seq_cst) != 0) wakeShmEcho(channel);
        if (!spinUntil([&] { return channel.replies.load(std::memory_order_acquire) == count; },
                       kAnswerLimit)) {
            state.SkipWithError("shared-memory echo gone");
            break;
        }
        std::memcpy(reply.data(), channel.reply(), size);
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_shmPingPong_32B(benchmark::State& state) { shmPingPong(state, shmPeer(), kSocketBytes32); }
void BM_shmPingPong_4KiB(benchmark::State& state) { shmPingPong(state, shmPeer(), kSocketBytes4K); }
void BM_shmPingPong_64KiB(benchmark::State& state) {
    shmPingPong(state, largeShmPeer(), kSocketBytes64K);
}
void BM_shmPingPong_1MiB(benchmark::State& state) {
    shmPingPong(state, largeShmPeer(), kSocketBytes1M);
}

// What this thread may run on when it is not pinned, kept by the last pinBenchThread().
cpu_set_t gUnpinned;

}  // namespace

const FloorCpus& floorCpusOfThisRun() {
    static const FloorCpus cpus = floorCpus();
    return cpus;
}

void pinBenchThread() {
    sched_getaffinity(0, sizeof gUnpinned, &gUnpinned);
    pinThisThread(floorCpusOfThisRun().client);
}

void unpinBenchThread(const benchmark::State&) {
    sched_setaffinity(0, sizeof gUnpinned, &gUnpinned);
}

void registerSocketFloors() {
    benchmark::RegisterBenchmark("floor/socketPingPong/32B", BM_socketPingPong_32B)
            ->Setup(startPeer)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/socketPingPong/4KiB", BM_socketPingPong_4KiB)
            ->Setup(startPeer)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/socketPingPong/64KiB", BM_socketPingPong_64KiB)
            ->Setup(startMessagePeers)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/socketPingPong/1MiB-1KiB", BM_socketPingPong_1MiB)
            ->Setup(startMessagePeers)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/pinned/socketPingPong/32B", BM_pinnedSocketPingPong_32B)
            ->Setup(startPinnedPeer)
            ->Teardown(unpinBenchThread)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/socketPingPong/32B/connections", BM_socketPingPong_32B)
            ->Setup(startPeer)
            ->UseRealTime()
            ->ThreadRange(1, kMaxClientThreads);
    benchmark::RegisterBenchmark("floor/pollingPingPong/32B", BM_pollingPingPong_32B)
            ->Setup(startPollingPeer)
            ->Teardown(unpinBenchThread)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/pollingPingPong/4KiB", BM_pollingPingPong_4KiB)
            ->Setup(startPollingPeer)
            ->Teardown(unpinBenchThread)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/shmPingPong/32B", BM_shmPingPong_32B)
            ->Setup(startShmPeer)
            ->Teardown(unpinBenchThread)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/shmPingPong/4KiB", BM_shmPingPong_4KiB)
            ->Setup(startShmPeer)
            ->Teardown(unpinBenchThread)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/shmPingPong/64KiB", BM_shmPingPong_64KiB)
            ->Setup(startLargeShmPeer)
            ->Teardown(unpinBenchThread)
            ->UseRealTime();
    benchmark::RegisterBenchmark("floor/shmPingPong/1MiB-1KiB", BM_shmPingPong_1MiB)
            ->Setup(startLargeShmPeer)
            ->Teardown(unpinBenchThread)
            ->UseRealTime();
}

}  // namespace orvek_bench
