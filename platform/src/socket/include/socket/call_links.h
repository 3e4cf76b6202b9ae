// What the calls across processes ask of the transport they run in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include <android/binder_status.h>

#include "socket/limits.h"
#include "socket/socket_codec.h"

struct AIBinder;

namespace binder_host::ipc {

class CallConnection;
class ExportTable;
class Peer;

// A narrow view of the transport for the request/reply exchange, the serving of requests
// and a thread's own connections (calls.h, thread_state.h), so that none of them reaches
// the transport itself. Each call connection carries the links of the transport it belongs
// to; the transport implements them and outlives every connection. Any thread.
class CallLinks {
public:
    // The transport's bounds (the depth of nested requests, the reference exchanges' wait).
    virtual const Limits& limits() const = 0;
    // This process's token, and what a codec of one frame reads.
    virtual uint64_t token() const = 0;
    virtual CodecContext codecContext() = 0;
    // The local binders peers hold, and the services this process publishes.
    virtual ExportTable& exports() = 0;
    virtual AIBinder* localService(std::string_view instance) = 0;
    // The peer is gone or broke the protocol: every connection with it closes.
    virtual void peerDied(const std::shared_ptr<Peer>& peer) = 0;
    // The live peer with this token, connecting a lifeline to its endpoint when there is
    // none (the owner of a forwarded binder); STATUS_DEAD_OBJECT when it is gone.
    virtual binder_status_t connectPeer(uint64_t token, pid_t pid, std::shared_ptr<Peer>* peer) = 0;
    // A new call connection from the calling thread to the peer.
    virtual binder_status_t openCallConnection(const std::shared_ptr<Peer>& peer,
                                               std::unique_ptr<CallConnection>* connection) = 0;

protected:
    ~CallLinks() = default;
};

}  // namespace binder_host::ipc
