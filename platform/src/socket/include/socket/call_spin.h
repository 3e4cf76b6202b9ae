// The poll before a blocking read on a call connection. A caller that has sent its request,
// and a serving thread that has sent its reply, read their connection without blocking
// for up to an adaptive window (spin_window.h) before they block: in a busy conversation
// the next frame arrives while they poll, and neither side pays for being woken on another
// CPU. The frames still travel on the socket, with their descriptors, binders and the
// peer's death, so polling changes when a thread reads, never what it reads.
// Between two polls the thread yields its CPU (sched_yield): a thread waiting for that
// CPU, perhaps the peer, runs first, and on a CPU nobody else wants the yield returns at
// once.
//
// BINDER_HOST_SPIN_US sets the ceiling of the window in microseconds, read once per
// process when the transport is made: 0 turns polling off, a decimal number above
// kMaxSpinCeilingUs is taken as kMaxSpinCeilingUs, anything else (unset, empty, not a
// decimal number) gives kDefaultSpinCeilingUs. A thread never polls a connection when it
// may run on one CPU only, or when it and its peer may together use only one CPU: the
// peer could not run while it polls.
#pragma once

#include <sched.h>

#include <android/binder_status.h>

#include <cstdint>

#include "socket/limits.h"

namespace binder_host::ipc {

struct Frame;
class FrameReader;
class SpinWindow;

// The poll's ceiling by default and at most (limits.h; the default's measurements are in
// bench/README.md). The ceiling in force is set at run time (BINDER_HOST_SPIN_US,
// setSpinCeilingUs), within the maximum, which stays fixed: it bounds this process's own
// CPU time per wait, whatever a peer does, and nothing a peer sends moves it.
inline constexpr uint32_t kDefaultSpinCeilingUs = kDefaultLimits.defaultSpinCeilingUs;
inline constexpr uint32_t kMaxSpinCeilingUs = kDefaultLimits.maxSpinCeilingUs;

// The ceiling that the text of BINDER_HOST_SPIN_US asks for (null when unset).
uint32_t spinCeilingFromText(const char* text);

// Whether polling can save anything for a thread that may run on `own` when its peer runs
// on `peer` (null when not known): whenever the two may run on different CPUs, so not when
// both together may use only one, nor when the thread may use one CPU only and the peer's
// CPUs are not known.
bool pollingCanHelp(const cpu_set_t& own, const cpu_set_t* peer);

// Reads BINDER_HOST_SPIN_US once per process; later calls do nothing.
void configureSpinFromEnvironment();
// The process's ceiling in microseconds; any thread, one relaxed load.
uint32_t spinCeilingUs();
// Replaces it (clamped to kMaxSpinCeilingUs) for every later wait of this process.
void setSpinCeilingUs(uint32_t microseconds);

// Like FrameReader::readFrame, after polling the socket for up to window.windowNs(ceiling)
// nanoseconds; the window learns from the wait. With a ceiling of 0 it is readFrame alone.
binder_status_t readFramePolling(FrameReader& reader, int fd, SpinWindow& window,
                                 uint32_t ceilingNs, Frame* frame);

}  // namespace binder_host::ipc
