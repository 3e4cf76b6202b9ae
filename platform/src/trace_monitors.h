// The monitors attached to this process's trace: processes of this user (`nfcctl monitor`)
// that read its trace lines live, each over a stream socket of its own, while they stay
// attached. A monitor is never waited for: each line is offered to each monitor once, without
// blocking, whole or not at all; a line that does not fit is dropped and counted, and the
// count goes to that monitor as a line of its own,
//   binder_host: t=... pid=... tid=... event=dropped count=<lines dropped>
// as soon as its socket has room again: from its first dropped line until the owner of its
// socket sees room (the drop notifier, then flushDropped()), its lines are counted without
// a system call. So a monitor that stops reading costs the traced threads a count per line
// (and, with no other taker, not even the line's making: dropIfAllStalled()), never a wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "thread_annotations.h"

namespace binder_host::trace {

// A line longer than this is never offered to a monitor (counted as dropped): a line the
// kernel takes in one piece is whole or refused at once, one longer may be taken in part,
// which would cut the stream's lines. Well within the half of a Unix socket's default send
// buffer (208 KiB) that the kernel takes in one piece.
inline constexpr std::size_t kMaxMonitorLine = 64 * 1024;

// Owns the attached monitors' slots, not their sockets: the looper that accepted a monitor
// keeps its socket open until detach() returns and closes it then, so no send can reach a
// descriptor that was closed and reused. send() may be called from any thread at once;
// attach(), detach() and flushDropped() from the owner of the sockets (the looper's thread).
class TraceMonitors {
public:
    // Asks the owner of a monitor's socket to wait for it to be writable and then call
    // flushDropped() (`waitForRoom`), or to stop waiting. Called with true, from the thread
    // that dropped it, for a monitor's first line dropped while the owner was not waiting,
    // and with false from flushDropped(). Must not call back into these monitors.
    using DropNotifier = void (*)(void* context, int fd, bool waitForRoom);

    // At most `maxMonitors` attached at once.
    explicit TraceMonitors(std::size_t maxMonitors);
    TraceMonitors(const TraceMonitors&) = delete;
    TraceMonitors& operator=(const TraceMonitors&) = delete;

    // Whether a monitor could attach now: a free slot, or one that would give way.
    bool hasRoom() const EXCLUDES(mutex_);
    struct Attached {
        bool attached = false;
        // A monitor that gave way (detached here; its owner closes it), or -1. With every
        // slot taken, the one that has dropped the most lines since its last count went out
        // gives way, so a stalled monitor never keeps a reading one out; a crowd of monitors
        // that all read keeps a newcomer out, which is told so by the connection's closing.
        int gaveWay = -1;
    };
    // `bytes`: how much of each request and reply the monitor asks to have in the lines
    // (trace.h's traceBytes() follows the most any attached monitor asks for).
    Attached attach(int fd, DropNotifier notifier, void* context, std::size_t bytes = 0)
            EXCLUDES(mutex_);
    // No line is sent to `fd` once this returns. A descriptor not attached is ignored.
    void detach(int fd) EXCLUDES(mutex_);
    std::size_t attachedCount() const EXCLUDES(mutex_);

    // Offers one line (its '\n' included) to every attached monitor.
    void send(const char* line, std::size_t length) EXCLUDES(mutex_);
    // When monitors are attached and every one waits for room, counts one line dropped for
    // each and returns true: the line need not be made.
    bool dropIfAllStalled() EXCLUDES(mutex_);
    // `fd` is writable: sends its count of dropped lines, and tells its owner to stop waiting
    // unless one is still owed.
    void flushDropped(int fd) EXCLUDES(mutex_);

private:
    struct Slot {
        int fd = -1;  // guarded by mutex_ (written alone, read shared)
        DropNotifier notifier = nullptr;
        void* context = nullptr;
        std::size_t bytes = 0;
        // Lines dropped since the last count went out: any sender.
        std::atomic<uint64_t> dropped{0};
        // The owner was asked to wait for room and has not been told to stop.
        std::atomic<bool> waitingForRoom{false};
        // The kernel took part of a line: the stream's lines are cut, so nothing more goes.
        std::atomic<bool> broken{false};
    };
    enum class Sent { kWhole, kFull, kGone };

    Sent sendWhole(Slot& slot, const char* bytes, std::size_t length) REQUIRES_SHARED(mutex_);
    // The owed count first: false when it (and so any line after it) did not fit.
    bool sendOwed(Slot& slot) REQUIRES_SHARED(mutex_);
    void drop(Slot& slot, uint64_t lines) REQUIRES_SHARED(mutex_);
    void attachedChanged() REQUIRES(mutex_);

    mutable SharedMutex mutex_;
    const std::size_t capacity_;
    // Each slot's fd, notifier, context and bytes are guarded by mutex_ (written alone,
    // read shared); its counts are atomics any sender changes under the shared lock.
    const std::unique_ptr<Slot[]> slots_;
    std::size_t attached_ GUARDED_BY(mutex_) = 0;
};

}  // namespace binder_host::trace
