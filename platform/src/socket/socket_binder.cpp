#include "socket/socket_binder.h"

#include "parcel.h"
#include "socket/peer.h"
#include "trace.h"

namespace binder_host::ipc {

binder_status_t SocketBinder::transactRemote(transaction_code_t code, const AParcel& request,
                                             AParcel* reply, binder_flags_t flags) {
    // A dead owner is noticed by whichever of the looper and this call sees it first;
    // both end in the transport's peerDied, which marks this binder dead.
    if (!trace::enabled()) return links_.transact(*this, code, request, reply, flags);
    const trace::Clock::time_point start = trace::Clock::now();
    const binder_status_t status = links_.transact(*this, code, request, reply, flags);
    const AIBinder_Class* clazz = getClass();
    trace::transaction(
            "send", owner_->pid(), clazz != nullptr ? clazz->descriptor.c_str() : nullptr, code,
            flags, request.dataSize(), status == STATUS_OK ? reply->dataSize() : 0, status, start);
    return status;
}

void SocketBinder::onReleased() {
    const uint64_t received = links_.released(this);
    owner_->sendRelease(object_, received);
}

}  // namespace binder_host::ipc
