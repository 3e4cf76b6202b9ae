#include "socket/call_spin.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "socket/frame_reader.h"
#include "socket/spin_window.h"

namespace binder_host::ipc {
namespace {

std::once_flag gConfigured;
// Relaxed: the ceiling guards no other data; a wait that reads an older value polls for
// the older ceiling, which is as good.
std::atomic<uint32_t> gCeilingUs{kDefaultSpinCeilingUs};

using Clock = std::chrono::steady_clock;

uint64_t nanosSince(Clock::time_point start) {
    return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

}  // namespace

uint32_t spinCeilingFromText(const char* text) {
    if (text == nullptr || text[0] == '\0') return kDefaultSpinCeilingUs;
    uint64_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return kDefaultSpinCeilingUs;
        value = value * 10 + static_cast<uint64_t>(*c - '0');
        if (value > kMaxSpinCeilingUs) value = kMaxSpinCeilingUs + 1;  // no overflow
    }
    return value > kMaxSpinCeilingUs ? kMaxSpinCeilingUs : static_cast<uint32_t>(value);
}

bool pollingCanHelp(const cpu_set_t& own, const cpu_set_t* peer) {
    // A thread pinned to one CPU still gains when its peer runs on another: judged by both.
    if (peer == nullptr) return CPU_COUNT(&own) > 1;
    cpu_set_t both;
    CPU_OR(&both, &own, peer);
    return CPU_COUNT(&both) > 1;
}

void configureSpinFromEnvironment() {
    std::call_once(gConfigured, [] {
        gCeilingUs.store(spinCeilingFromText(std::getenv("BINDER_HOST_SPIN_US")),
                         std::memory_order_relaxed);
    });
}

uint32_t spinCeilingUs() { return gCeilingUs.load(std::memory_order_relaxed); }

void setSpinCeilingUs(uint32_t microseconds) {
    // The environment is read first, so that a transport made later keeps this value.
    configureSpinFromEnvironment();
    gCeilingUs.store(microseconds > kMaxSpinCeilingUs ? kMaxSpinCeilingUs : microseconds,
                     std::memory_order_relaxed);
}

binder_status_t readFramePolling(FrameReader& reader, int fd, SpinWindow& window,
                                 uint32_t ceilingNs, Frame* frame) {
    if (ceilingNs == 0) return reader.readFrame(fd, frame);
    switch (reader.next(frame)) {
        case FrameReader::Parse::kFrame:
            return STATUS_OK;  // it came with the bytes of an earlier one: no wait
        case FrameReader::Parse::kMalformed:
            return STATUS_BAD_VALUE;
        case FrameReader::Parse::kNeedMore:
            break;
    }
    const Clock::time_point start = Clock::now();
    const uint64_t pollNs = window.windowNs(ceilingNs);
    // A whole frame, the end of the window, or a sign that this thread lost its CPU while
    // polling; then the blocking read takes over (it returns at once with a frame already
    // buffered).
    bool complete = false;
    bool preempted = false;
    for (uint64_t polled = 0, last = 0, polls = 0; !complete; last = polled, ++polls) {
        polled = nanosSince(start);
        if (polled >= pollNs) break;
        if (polls > 0 && polled - last > SpinWindow::kSpinPreemptedNs) {
            preempted = true;
            break;
        }
        const binder_status_t status = reader.fill(fd, /*wait=*/false);
        if (status == STATUS_WOULD_BLOCK) {
            // A thread waiting for this CPU (the peer, perhaps) runs first; on a CPU nobody
            // else wants the yield returns at once. On a loaded machine this is what keeps
            // many polling threads from starving their peers.
            ::sched_yield();
            continue;
        }
        if (status != STATUS_OK) return status;
        switch (reader.next(frame)) {
            case FrameReader::Parse::kFrame:
                complete = true;
                break;
            case FrameReader::Parse::kMalformed:
                return STATUS_BAD_VALUE;
            case FrameReader::Parse::kNeedMore:
                break;
        }
    }
    if (!complete) {
        const binder_status_t status = reader.readFrame(fd, frame);
        if (status != STATUS_OK) return status;
    }
    if (preempted) {
        window.recordPreempted(ceilingNs);
    } else {
        window.record(nanosSince(start), ceilingNs);
    }
    return STATUS_OK;
}

}  // namespace binder_host::ipc
