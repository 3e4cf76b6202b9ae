#include "socket/socket_binder.h"

#include "socket/calls.h"
#include "socket/peer.h"
#include "socket/transport.h"

namespace binder_host::ipc {

binder_status_t SocketBinder::transactRemote(transaction_code_t code, const AParcel& request,
                                             AParcel* reply, binder_flags_t flags) {
    // A dead owner is noticed by whichever of the looper and this call sees it first;
    // both end in Transport::peerDied, which marks this binder dead.
    return transactOver(*this, code, request, reply, flags);
}

void SocketBinder::onReleased() {
    const uint64_t received = Transport::instance().remotes().forget(this);
    owner_->sendRelease(object_, received);
}

}  // namespace binder_host::ipc
