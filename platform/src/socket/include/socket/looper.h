// The thread that serves this process's listening sockets and lifelines.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <android/binder_status.h>

#include "socket/frame.h"
#include "socket/frame_reader.h"
#include "socket/limits.h"
#include "socket/peer.h"
#include "socket/pending_hellos.h"
#include "socket/socket_io.h"
#include "socket/unique_fd.h"
#include "thread_annotations.h"
#include "trace_monitors.h"

namespace binder_host::ipc {

class Peer;

// What the looper reports of the connections it accepts and the lifelines it reads, and
// asks of its owner (the transport), so that it reaches nothing else. Called on the
// looper's thread only.
class PeerEvents {
public:
    // This process's token, and its hello of a kind.
    virtual uint64_t token() const = 0;
    virtual HelloPayload helloOf(ConnectionKind kind) const = 0;
    // A lifeline whose hello was valid: the peer it belongs to, or null when refused.
    virtual std::shared_ptr<Peer> acceptLifeline(const HelloPayload& hello, int fd) = 0;
    // The live peer with this token, or null.
    virtual std::shared_ptr<Peer> findPeer(uint64_t token) = 0;
    // A call connection whose hello was valid, to be answered with `ack` and served.
    virtual void serveCallConnection(UniqueFd socket, std::shared_ptr<Peer> peer,
                                     PeerCredentials credentials, const HelloPayload& ack) = 0;
    // A release notice of the peer with `token`: false when it holds no such references.
    virtual bool release(uint64_t object, uint64_t token, uint64_t count) = 0;
    // The peer's lifeline ended or broke the protocol.
    virtual void peerDied(const std::shared_ptr<Peer>& peer) = 0;

protected:
    ~PeerEvents() = default;
};

// Owns an epoll set, the sockets registered in it and one thread that waits on it. It
// accepts connections, answers their hello (a lookup ends there, a call connection goes to
// the serving pool, a lifeline stays, a monitor is attached to the trace's monitors), and
// reads lifelines: release notices, and the end of the stream, which is the peer's death.
// A monitor's socket is never read: anything on it, its end included, detaches it. Sockets
// may be added from any thread; only the looper's thread reads them or closes them.
class Looper final : public LifelineWatch {
public:
    // Keeps the pending hellos' caps and timeout and the accept backoff of `limits`;
    // `events` and `monitors` outlive the looper. Without monitors, a monitor is refused.
    Looper(const Limits& limits, PeerEvents& events, trace::TraceMonitors* monitors = nullptr)
        : limits_(limits), events_(events), monitors_(monitors) {}
    Looper(const Looper&) = delete;
    Looper& operator=(const Looper&) = delete;

    // Creates the epoll set and starts the thread (detached: it runs until the process
    // ends). STATUS_OK or why not.
    binder_status_t start();

    void addListener(UniqueFd listener) EXCLUDES(mutex_);
    // A lifeline whose hello is done; the peer lists it already.
    void addLifeline(UniqueFd lifeline, std::shared_ptr<Peer> peer) EXCLUDES(mutex_);
    // Whether the looper also waits for `fd` to be writable, then calls the peer's
    // flushReleases(). Only while `fd` is an open lifeline of `peer`: false otherwise.
    bool watchWritable(int fd, const Peer* peer, bool watch) override EXCLUDES(mutex_);

private:
    enum class Kind { kListener, kHandshake, kLifeline, kMonitor };
    struct Entry {
        Kind kind;
        UniqueFd fd;
        std::shared_ptr<Peer> peer;                        // lifelines
        std::unique_ptr<FrameReader> reader;               // handshakes and lifelines
        std::chrono::steady_clock::time_point acceptedAt;  // handshakes
    };

    void run();
    void add(Entry entry) EXCLUDES(mutex_);
    // Each returns whether the entry stays.
    bool acceptAll(int listener);
    bool serveHandshake(Entry& entry);
    bool serveLifeline(Entry& entry);
    // A monitor whose hello was answered, asking for `bytes` of each call: attached, or
    // false to close it.
    bool attachMonitor(Entry& entry, std::size_t bytes);
    // Anything but writability on a monitor ends it; writability sends its dropped count.
    bool serveMonitor(int fd, uint32_t readyEvents);
    // The trace monitors' DropNotifier: wait for `fd` to be writable, or stop.
    static void monitorDropped(void* looper, int fd, bool waitForRoom);
    void modify(int fd, bool writable) REQUIRES(mutex_);
    void closeStaleHandshakes() EXCLUDES(mutex_);
    // Counts a connection just accepted as pending; false when it is refused. A pending
    // connection of another process that had to give way is closed here.
    bool admitHandshake(const UniqueFd& connection) EXCLUDES(mutex_);
    void remove(int fd) EXCLUDES(mutex_);
    // Stops or resumes polling the listening sockets (stopped: for acceptBackoffMs).
    void setListening(bool listening) EXCLUDES(mutex_);
    // How long the poll may wait: until `staleAt` (when the oldest pending hello's wait is
    // over, nullopt when none is pending), and no longer than the listeners' rest.
    int waitTimeoutMs(std::optional<std::chrono::steady_clock::time_point> staleAt) const;

    UniqueFd epoll_;
    Mutex mutex_;
    // Entries are only created, read and destroyed on the looper's thread, except that
    // other threads may add new ones; the map itself is guarded.
    std::unordered_map<int, std::unique_ptr<Entry>> entries_ GUARDED_BY(mutex_);
    const Limits limits_;
    PeerEvents& events_;
    PendingHellos handshakes_ GUARDED_BY(mutex_);
    trace::TraceMonitors* const monitors_;
    // The looper's thread only.
    bool listening_ = true;
    std::chrono::steady_clock::time_point resumeListeningAt_;
};

// How long the listening sockets rest when accepting fails for want of descriptors or
// memory, instead of waking the looper again at once (limits.h).
inline constexpr int kAcceptBackoffMs = kDefaultLimits.acceptBackoffMs;

}  // namespace binder_host::ipc
