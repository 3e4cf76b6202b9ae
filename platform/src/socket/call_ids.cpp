#include "socket/call_ids.h"

#include <unistd.h>

#include <atomic>

namespace binder_host::ipc::call_ids {
namespace {

// Initial-exec, like the other thread-locals of the call path.
__attribute__((tls_model("initial-exec"))) thread_local uint64_t tOutgoing = 0;
__attribute__((tls_model("initial-exec"))) thread_local uint64_t tServing = 0;

std::atomic<uint32_t> gCounter{0};

}  // namespace

uint64_t next() {
    uint32_t n = gCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    // After 2^32 calls the counter wraps; 0 stays "not numbered".
    if (n == 0) n = gCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    return (static_cast<uint64_t>(static_cast<uint32_t>(::getpid())) << 32) | n;
}

void setOutgoing(uint64_t id) { tOutgoing = id; }

uint64_t takeOutgoing() {
    const uint64_t id = tOutgoing;
    tOutgoing = 0;
    return id;
}

uint64_t serving() { return tServing; }

Serving::Serving(uint64_t id) : outer_(tServing) { tServing = id; }

Serving::~Serving() { tServing = outer_; }

}  // namespace binder_host::ipc::call_ids
