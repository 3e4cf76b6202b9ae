// The socket transport of this process: its peers and the pieces they share (the endpoint,
// the tables of binders that cross, the serving pool, the looper, the service registry).
#pragma once

#include <sys/types.h>

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "socket/call_links.h"
#include "socket/endpoint.h"
#include "socket/export_table.h"
#include "socket/frame.h"
#include "socket/frame_reader.h"
#include "socket/limits.h"
#include "socket/looper.h"
#include "socket/remote_table.h"
#include "socket/service_registry.h"
#include "socket/socket_binder.h"
#include "socket/socket_codec.h"
#include "socket/socket_io.h"
#include "socket/unique_fd.h"
#include "thread_annotations.h"
#include "trace_monitors.h"

namespace binder_host::ipc {

class CallConnection;
class Peer;
class ServingPool;

// Made on first use and never destroyed: detached serving threads and the looper may
// still run while the process exits. Files it created in the directory (its endpoint and
// its services' sockets) are removed at exit (service_registry.h). Every method may be
// called from any thread. There is one per process; only the C API's entry points reach it
// through instance(). It hands each piece it makes what that piece uses: its Limits and the
// narrow interface the piece declares (PeerEvents, LifelineWatch, RemoteLinks, CallLinks,
// RegistryLinks), which it implements, so that no piece below
// includes this header.
//
// The endpoint, the looper and the serving threads start on first need: when the process
// publishes a service, connects to a peer, or starts its thread pool. So a client that
// never calls ABinderProcess_startThreadPool still receives callbacks.
class Transport final : private PeerEvents,
                        private RemoteLinks,
                        private CallLinks,
                        private RegistryLinks {
public:
    static Transport& instance();

    // Binds the endpoint and starts the looper once (the pool's threads start with the
    // connections they serve). STATUS_OK, or why not: STATUS_NO_INIT when the directory
    // is unusable.
    binder_status_t start() override EXCLUDES(mutex_);

    // Every bound a peer can meet, which the transport hands to its pieces.
    const Limits& limits() const override { return limits_; }
    Endpoint& endpoint() { return endpoint_; }
    // This process's token and the endpoint path of any process (the endpoint's).
    uint64_t token() const override { return endpoint_.token(); }
    std::string endpointPathOf(uint64_t token, pid_t pid) const {
        return endpoint_.pathOf(token, pid);
    }
    ExportTable& exports() override { return exports_; }
    RemoteTable& remotes() { return remotes_; }
    // What a codec of a frame to or from a peer reads.
    CodecContext codecContext() override {
        return CodecContext{exports_, remotes_, endpoint_.token()};
    }
    ServingPool& pool() { return *pool_; }
    Looper& looper() { return *looper_; }
    ServiceRegistry& registry() { return registry_; }

    // ---- peers ----
    // The live peer with this token, or null.
    std::shared_ptr<Peer> findPeer(uint64_t token) override EXCLUDES(mutex_);
    // The live peer, connecting a lifeline to its endpoint when there is none.
    // STATUS_DEAD_OBJECT when it is gone.
    binder_status_t connectPeer(uint64_t token, pid_t pid, std::shared_ptr<Peer>* peer) override
            EXCLUDES(mutex_);
    // The looper accepted a lifeline: the peer it belongs to (new or known); null when
    // another process holds the token, or the process has maxLifelinesPerProcess open, or
    // the lifelines' total is reached and no process holds two more than it. The total is
    // shared fairly (ProcessShares): the process holding the most gives way, its newest peer
    // ended as if it died (it may come back).
    std::shared_ptr<Peer> acceptLifeline(const HelloPayload& hello, int fd) override
            EXCLUDES(mutex_);
    // The peer is gone or broke the protocol: every connection with it closes, its binders
    // here die (recipients fire once) and its references on ours go.
    void peerDied(const std::shared_ptr<Peer>& peer) override EXCLUDES(mutex_);
    // A new call connection from this thread to the peer.
    binder_status_t openCallConnection(const std::shared_ptr<Peer>& peer,
                                       std::unique_ptr<CallConnection>* connection) override;
    // The transport as its calls see it (call_links.h).
    CallLinks& callLinks() override { return *this; }

private:
    Transport();

    // The rest of what the looper reports (PeerEvents).
    HelloPayload helloOf(ConnectionKind kind) const override { return endpoint_.hello(kind); }
    void serveCallConnection(UniqueFd socket, std::shared_ptr<Peer> peer,
                             PeerCredentials credentials, const HelloPayload& ack) override;
    bool release(uint64_t object, uint64_t token, uint64_t count) override {
        return exports_.release(object, token, count);
    }
    // What the remote binders ask (RemoteLinks).
    binder_status_t transact(SocketBinder& target, transaction_code_t code, const AParcel& request,
                             AParcel* reply, binder_flags_t flags) override;
    uint64_t released(SocketBinder* binder) override { return remotes_.forget(binder); }
    AIBinder* localService(std::string_view instance) override {
        return registry_.localService(instance);
    }

    const Limits limits_;
    Endpoint endpoint_;
    ExportTable exports_;
    RemoteTable remotes_;
    // The trace's monitors, which the looper attaches (before the looper it is handed).
    trace::TraceMonitors monitors_;
    std::unique_ptr<ServingPool> pool_;
    std::unique_ptr<Looper> looper_;
    ServiceRegistry registry_;  // after the looper it is handed

    Mutex mutex_;
    bool started_ GUARDED_BY(mutex_) = false;
    std::unordered_map<uint64_t, std::shared_ptr<Peer>> peers_ GUARDED_BY(mutex_);
    // When each peer's first lifeline came (a count of them), so that the newest gives way.
    std::unordered_map<uint64_t, uint64_t> lifelineOrder_ GUARDED_BY(mutex_);
    uint64_t lifelinesAccepted_ GUARDED_BY(mutex_) = 0;
    // The peers whose lifeline a thread is connecting: another thread that needs the same
    // peer waits for it (connected_), so that two never both connect one; a connect to
    // any other peer goes ahead, whatever a silent or slow one makes the first wait.
    std::unordered_set<uint64_t> connecting_ GUARDED_BY(mutex_);
    std::condition_variable_any connected_;
};

}  // namespace binder_host::ipc
