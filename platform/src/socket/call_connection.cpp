#include "socket/call_connection.h"

#include "socket/peer.h"

namespace binder_host::ipc {

CallConnection::CallConnection(UniqueFd socket, std::shared_ptr<Peer> peer,
                               PeerCredentials credentials)
    : peer_(std::move(peer)), credentials_(credentials), socket_(std::move(socket)) {
    peer_->addCallSocket(socket_.get());
}

CallConnection::~CallConnection() { peer_->removeCallSocket(socket_.get()); }

}  // namespace binder_host::ipc
