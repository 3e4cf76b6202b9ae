// The peer of the shared-memory busy-poll floors (busy_poll.h): spins on the channel mapped
// from descriptor 3 (the whole memfd, whatever size the benchmark gave it) and answers
// each request with a copy of its bytes; sleeps on a futex when no request came for a
// while, so that it burns no CPU between benchmarks. Pinned to CPU when one is given.
//   orvek_bench_shm_echo [CPU]
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "busy_poll.h"

using orvek_bench::ShmChannel;

int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (argc > 1) orvek_bench::pinThisThread(std::atoi(argv[1]));
    struct stat file {};
    if (fstat(3, &file) != 0 || static_cast<size_t>(file.st_size) < sizeof(ShmChannel)) {
        std::perror("orvek_bench_shm_echo: fstat");
        return 1;
    }
    const size_t size = static_cast<size_t>(file.st_size);
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, 3, 0);
    if (mapped == MAP_FAILED) {
        std::perror("orvek_bench_shm_echo: mmap");
        return 1;
    }
    auto* channel = static_cast<ShmChannel*>(mapped);
    const size_t capacity = channel->capacity;
    if (ShmChannel::mappingBytes(capacity) > size) {
        std::fprintf(stderr, "orvek_bench_shm_echo: areas of %zu bytes do not fit\n", capacity);
        return 1;
    }
    // What it answered last: a request raised before this process mapped the channel is
    // still answered.
    uint32_t seen = channel->replies.load(std::memory_order_acquire);
    for (;;) {
        const bool arrived = orvek_bench::spinUntil(
                [&] { return channel->requests.load(std::memory_order_acquire) != seen; },
                orvek_bench::kEchoIdleSpin);
        if (!arrived) {
            channel->sleeping.store(1, std::memory_order_seq_cst);
            if (channel->requests.load(std::memory_order_seq_cst) == seen) {
                orvek_bench::sleepUntilChanged(channel->requests, seen);
            }
            channel->sleeping.store(0, std::memory_order_relaxed);
            continue;
        }
        seen = channel->requests.load(std::memory_order_acquire);
        std::memcpy(channel->reply(), channel->request(),
                    std::min<size_t>(channel->length, capacity));
        channel->replies.store(seen, std::memory_order_release);
    }
}
