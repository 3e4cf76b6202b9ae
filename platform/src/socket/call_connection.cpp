#include "socket/call_connection.h"

#include "socket/peer.h"
#include "trace.h"

namespace binder_host::ipc {

CallConnection::CallConnection(UniqueFd socket, std::shared_ptr<Peer> peer,
                               PeerCredentials credentials)
    : peer_(std::move(peer)), credentials_(credentials), socket_(std::move(socket)) {
    peer_->addCallSocket(socket_.get());
    if (trace::enabled()) {
        trace::event("connection-opened", "peer=%d", static_cast<int>(credentials_.pid));
    }
}

CallConnection::~CallConnection() {
    peer_->removeCallSocket(socket_.get());
    if (trace::enabled()) {
        trace::event("connection-closed", "peer=%d", static_cast<int>(credentials_.pid));
    }
}

}  // namespace binder_host::ipc
