// How long a thread polls its call connection for the next frame before it blocks.
#pragma once

#include <cstdint>

#include "socket/limits.h"

namespace binder_host::ipc {

// The adaptive part of the poll before a blocking read, kept per call connection, like an
// adaptive mutex's spin count or the kernel's halt-polling window: a frame that arrives
// within the ceiling after the wait began (caught while polling, or soon after blocking)
// doubles the window, up to the ceiling; one that takes longer halves it, and below
// kSpinGrowStartNs it is zero, so a connection whose peer answers slowly stops polling
// after a few waits. While the window is zero, one wait in kSpinProbeEvery polls for the
// whole ceiling, so a conversation that turned busy again is found even when a blocking
// wake alone takes longer than the ceiling. A wait that loses its CPU while it polls
// stops polling and counts as a miss, so that polling threads give way when the CPUs are
// taken. A wait therefore polls at most the ceiling, and a thread that stops hearing
// from its peer polls once more at most.
//
// Not thread-safe: it belongs to its connection, used by one thread at a time.
// Its constants (limits.h) stay fixed at compile time: they shape how a thread spends its
// own CPU, within a ceiling handed to each call, and a peer can make a wait poll no longer
// than that ceiling; the tests drive the window with any ceiling.
class SpinWindow {
public:
    // The window a fresh connection starts with, and the least non-zero one.
    static constexpr uint32_t kSpinGrowStartNs = kDefaultLimits.spinGrowStartNs;
    // One wait in this many probes the whole ceiling while the window is zero.
    static constexpr uint32_t kSpinProbeEvery = kDefaultLimits.spinProbeEvery;
    // A gap this long between two polls of one wait (a read and a yield, a few
    // microseconds) means that other threads had this thread's CPU meanwhile: the CPUs are
    // taken, by other polling threads or by other work, and polling only keeps them from
    // the peer.
    static constexpr uint64_t kSpinPreemptedNs = kDefaultLimits.spinPreemptedNs;

    // The time the next wait polls before it blocks: at most `ceilingNs`, 0 when the
    // ceiling is 0.
    uint32_t windowNs(uint32_t ceilingNs) const;
    // The wait that windowNs(ceilingNs) began ended after `waitedNs` with a whole frame.
    // Nothing changes when the ceiling is 0.
    void record(uint64_t waitedNs, uint32_t ceilingNs);
    // The wait gave up polling after kSpinPreemptedNs without a poll: a miss, whenever
    // the frame came.
    void recordPreempted(uint32_t ceilingNs) { record(UINT64_MAX, ceilingNs); }

private:
    uint32_t windowNs_ = kSpinGrowStartNs;
    // Waits that did not poll since the last one that did.
    uint32_t idleWaits_ = 0;
};

}  // namespace binder_host::ipc
