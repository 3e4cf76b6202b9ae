// What the busy-poll floors share: the layout of the shared-memory ping-pong, and the
// spinning wait both of its sides (and the polling socket floor) use.
#pragma once

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "bench_config.h"

namespace orvek_bench {

// One page-aligned mapping of a memfd that the benchmark makes and passes to
// orvek_bench_shm_echo as descriptor 3: this header, then the request area and the reply
// area, `capacity` bytes each (the mapping's size is mappingBytes(capacity); the echo
// reads it from the memfd). The client writes `length` bytes of request() and then raises
// `requests`; the echo copies them to reply() and raises `replies` to the same count. The
// release store of each count and the acquire load that sees it order the bytes. An echo
// that found no request for kEchoIdleSpin sets `sleeping` and waits on `requests` with a
// futex, so an idle floor burns no CPU; a client that sees `sleeping` after raising
// `requests` wakes it (both sequentially consistent, so one of the two always sees the
// other). `capacity` is written before the echo starts and never changes.
struct alignas(64) ShmChannel {
    alignas(64) std::atomic<uint32_t> requests{0};
    alignas(64) std::atomic<uint32_t> replies{0};
    alignas(64) std::atomic<uint32_t> sleeping{0};
    uint32_t length = 0;
    uint32_t capacity = 0;

    // Each area starts on a cache line of its own.
    static constexpr size_t areaBytes(size_t capacity) { return (capacity + 63) / 64 * 64; }
    static constexpr size_t mappingBytes(size_t capacity) {
        return sizeof(ShmChannel) + 2 * areaBytes(capacity);
    }
    uint8_t* request() { return reinterpret_cast<uint8_t*>(this) + sizeof(ShmChannel); }
    uint8_t* reply() { return request() + areaBytes(capacity); }
};

constexpr std::chrono::milliseconds kEchoIdleSpin(1);

// The two CPUs the busy-poll floors run their sides on, pinned, so that the scheduler
// cannot put both spinning sides on one CPU (it does, on a loaded machine, after waking the
// peer): the last and the one before it of this process's affinity; -1 for the peer's
// when the process may use one CPU only (both sides then share it, and the floor means
// nothing).
struct FloorCpus {
    int client = -1;
    int peer = -1;
};

inline FloorCpus floorCpus() {
    FloorCpus cpus;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (!CPU_ISSET(cpu, &set)) continue;
        if (cpus.client < 0) {
            cpus.client = cpu;
        } else {
            cpus.peer = cpu;
            break;
        }
    }
    return cpus;
}

// Pins the calling thread to `cpu` (nothing for -1).
inline void pinThisThread(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Not FUTEX_PRIVATE: the word is shared with another process.
inline void sleepUntilChanged(std::atomic<uint32_t>& word, uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT, seen, nullptr, nullptr, 0);
}
inline void wakeShmEcho(ShmChannel& channel) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&channel.requests), FUTEX_WAKE, 1, nullptr,
            nullptr, 0);
}

// Spins until ready() holds, for at most `limit`; false when it never did. After 50 µs
// without it, each turn yields the CPU: on one CPU the other side can only run then, and
// on more the answer comes long before.
template <typename Ready>
bool spinUntil(const Ready& ready, std::chrono::nanoseconds limit) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::microseconds kYieldAfter(50);
    Clock::time_point start;
    for (uint32_t turn = 0;; ++turn) {
        if (ready()) return true;
        // The clock only every 64 turns: a turn is a few nanoseconds.
        if (turn % 64 != 0) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (turn == 0) start = now;
        if (now - start > limit) return false;
        if (now - start > kYieldAfter) sched_yield();
    }
}

}  // namespace orvek_bench
