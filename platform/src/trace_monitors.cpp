/*
 * Hands each trace line to a fixed array of stream sockets under a shared lock, while attaching
 * and detaching hold the lock alone. send() first settles a slot's owed count through sendOwed()
 * and turns to drop() when the socket is full. drop() raises the count and asks the socket's owner
 * to watch for room; the owner comes back through flushDropped(), which sends the count and lets
 * lines flow again. Attaching and detaching end in attachedChanged(), which passes the new totals
 * to the trace switch.
 */
#include "trace_monitors.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "retry.h"
#include "trace.h"

namespace binder_host::trace {

TraceMonitors::TraceMonitors(std::size_t maxMonitors)
    : capacity_(maxMonitors), slots_(std::make_unique<Slot[]>(maxMonitors)) {}

// The answer is a snapshot: attach() looks for a slot again under the writer lock and may still
// refuse.
bool TraceMonitors::hasRoom() const {
    ReaderLock lock(mutex_);
    if (attached_ < capacity_) return true;
    for (std::size_t i = 0; i < capacity_; ++i) {
        if (slots_[i].dropped.load(std::memory_order_relaxed) > 0) return true;
    }
    return false;
}

TraceMonitors::Attached TraceMonitors::attach(int fd, DropNotifier notifier, void* context,
                                              std::size_t bytes) {
    WriterLock lock(mutex_);
    Attached result;
    Slot* free = nullptr;
    Slot* stalled = nullptr;
    // A free slot wins over a stalled one. Among stalled slots the strict comparison keeps the
    // first on a tie: with counts 3, 8 and 8 the second slot gives way.
    for (std::size_t i = 0; i < capacity_; ++i) {
        Slot& slot = slots_[i];
        if (slot.fd < 0) {
            if (free == nullptr) free = &slot;
        } else if (slot.dropped.load(std::memory_order_relaxed) > 0 &&
                   (stalled == nullptr ||
                    slot.dropped.load(std::memory_order_relaxed) >
                            stalled->dropped.load(std::memory_order_relaxed))) {
            stalled = &slot;
        }
    }
    if (free == nullptr && stalled != nullptr) {
        result.gaveWay = stalled->fd;
        stalled->fd = -1;
        --attached_;
        free = stalled;
    }
    if (free == nullptr) return result;
    free->fd = fd;
    free->notifier = notifier;
    free->context = context;
    free->bytes = bytes;
    // The slot may have served another monitor, whose count and flags must not carry over: a
    // leftover broken flag would keep every line from the new one.
    free->dropped.store(0, std::memory_order_relaxed);
    free->waitingForRoom.store(false);
    free->broken.store(false, std::memory_order_relaxed);
    ++attached_;
    attachedChanged();
    result.attached = true;
    return result;
}

void TraceMonitors::detach(int fd) {
    WriterLock lock(mutex_);
    for (std::size_t i = 0; i < capacity_; ++i) {
        // Free slots hold -1, so without the second test a negative argument would match one and
        // lower attached_ for nothing.
        if (slots_[i].fd != fd || fd < 0) continue;
        slots_[i].fd = -1;
        --attached_;
        attachedChanged();
        return;
    }
}

std::size_t TraceMonitors::attachedCount() const {
    ReaderLock lock(mutex_);
    return attached_;
}

void TraceMonitors::attachedChanged() {
    // Recomputed in full because a detach can remove the largest request: with 0, 64 and 512
    // attached, losing 512 leaves 64.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < capacity_; ++i) {
        if (slots_[i].fd >= 0) bytes = std::max(bytes, slots_[i].bytes);
    }
    monitorsChanged(this, attached_, bytes);
}

void TraceMonitors::send(const char* line, std::size_t length) {
    ReaderLock lock(mutex_);
    for (std::size_t i = 0; i < capacity_; ++i) {
        Slot& slot = slots_[i];
        if (slot.fd < 0 || slot.broken.load(std::memory_order_relaxed)) continue;
        // The count must go out ahead of the line, so a failed sendOwed() drops the line without
        // trying it.
        if (length > kMaxMonitorLine || slot.waitingForRoom.load(std::memory_order_relaxed) ||
            !sendOwed(slot)) {
            drop(slot, 1);
            continue;
        }
        if (sendWhole(slot, line, length) == Sent::kFull) drop(slot, 1);
    }
}

bool TraceMonitors::dropIfAllStalled() {
    ReaderLock lock(mutex_);
    // With nothing attached the loop below would find no ready slot and wrongly report a stall.
    if (attached_ == 0) return false;
    for (std::size_t i = 0; i < capacity_; ++i) {
        const Slot& slot = slots_[i];
        if (slot.fd >= 0 && !slot.broken.load(std::memory_order_relaxed) &&
            !slot.waitingForRoom.load(std::memory_order_relaxed)) {
            return false;
        }
    }
    for (std::size_t i = 0; i < capacity_; ++i) {
        if (slots_[i].fd >= 0) drop(slots_[i], 1);
    }
    return true;
}

void TraceMonitors::flushDropped(int fd) {
    ReaderLock lock(mutex_);
    for (std::size_t i = 0; i < capacity_; ++i) {
        Slot& slot = slots_[i];
        if (slot.fd != fd || fd < 0) continue;
        if (!slot.broken.load(std::memory_order_relaxed)) {
            sendOwed(slot);
            if (slot.dropped.load() > 0) return;  // still owed: the owner waits on
        }
        // The owner is told to stop before the flag is cleared. The other way round, a drop in
        // between could ask for room and have this call cancel its request.
        if (slot.notifier != nullptr) slot.notifier(slot.context, slot.fd, false);
        // A line dropped since the count went and before the owner stopped waiting found
        // it waiting, so it asked nothing: ask again for it. (Sequentially consistent, with
        // drop(), so one of the two always sees the other.)
        slot.waitingForRoom.store(false);
        if (slot.dropped.load() > 0 && !slot.waitingForRoom.exchange(true) &&
            slot.notifier != nullptr) {
            slot.notifier(slot.context, slot.fd, true);
        }
        return;
    }
}

bool TraceMonitors::sendOwed(Slot& slot) {
    // Taken whole, so that two threads never both send one count.
    const uint64_t owed = slot.dropped.exchange(0);
    if (owed == 0) return true;
    char line[160];
    int length = formatPrefix(line, sizeof line, "dropped");
    // snprintf returns the length it wanted, so a result of sizeof line or more means a cut line,
    // which is not sent.
    if (length > 0 && static_cast<std::size_t>(length) < sizeof line) {
        const int rest =
                std::snprintf(line + length, sizeof line - static_cast<std::size_t>(length),
                              " count=%" PRIu64 "\n", owed);
        if (rest > 0 && static_cast<std::size_t>(length + rest) < sizeof line) {
            // On kFull the count is added back, not stored, to keep what other threads dropped
            // meanwhile: 5 returned onto 2 gives 7.
            const Sent sent = sendWhole(slot, line, static_cast<std::size_t>(length + rest));
            if (sent == Sent::kWhole) return true;
            if (sent == Sent::kGone) return false;
        }
    }
    // Owed again; whoever waits for room for it is still waiting.
    slot.dropped.fetch_add(owed);
    return false;
}

TraceMonitors::Sent TraceMonitors::sendWhole(Slot& slot, const char* bytes, std::size_t length) {
    // MSG_DONTWAIT keeps the traced thread from blocking, and MSG_NOSIGNAL turns a closed peer
    // into an error instead of a SIGPIPE.
    const ssize_t sent = retryOnEintr(
            [&] { return ::send(slot.fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL); });
    if (sent == static_cast<ssize_t>(length)) return Sent::kWhole;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::kFull;
    if (sent >= 0) {
        // Part of a line went: the monitor could no longer tell where lines start. It is
        // ended (its owner sees the hang-up and detaches it); nothing more is sent to it.
        slot.broken.store(true, std::memory_order_relaxed);
        ::shutdown(slot.fd, SHUT_RDWR);
    }
    // Gone or broken: its owner detaches it when it sees the hang-up.
    return Sent::kGone;
}

void TraceMonitors::drop(Slot& slot, uint64_t lines) {
    slot.dropped.fetch_add(lines);
    // The plain load spares the exchange while a request is pending; the exchange lets just one of
    // several dropping threads notify.
    if (slot.notifier != nullptr && !slot.waitingForRoom.load(std::memory_order_relaxed) &&
        !slot.waitingForRoom.exchange(true)) {
        slot.notifier(slot.context, slot.fd, true);
    }
}

}  // namespace binder_host::trace
