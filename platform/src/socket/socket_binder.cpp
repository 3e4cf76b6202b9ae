#include "socket/socket_binder.h"

#include "parcel.h"
#include "socket/call_ids.h"
#include "socket/peer.h"
#include "trace.h"

namespace binder_host::ipc {

binder_status_t SocketBinder::transactRemote(transaction_code_t code, const AParcel& request,
                                             AParcel* reply, binder_flags_t flags) {
    // A dead owner is noticed by whichever of the looper and this call sees it first;
    // both end in the transport's peerDied, which marks this binder dead.
    if (!trace::enabled()) return links_.transact(*this, code, request, reply, flags);
    trace::Transaction call;
    call.call = call_ids::next();
    call.parent = call_ids::serving();
    call.start = trace::Clock::now();
    call_ids::setOutgoing(call.call);
    call.status = links_.transact(*this, code, request, reply, flags);
    call_ids::takeOutgoing();  // not taken when the call failed before it was sent
    const AIBinder_Class* clazz = getClass();
    call.peer = owner_->pid();
    call.descriptor = clazz != nullptr ? clazz->descriptor.c_str() : nullptr;
    call.code = code;
    call.flags = flags;
    call.request = &request;
    if (call.status == STATUS_OK && (flags & FLAG_ONEWAY) == 0) call.reply = reply;
    trace::transaction("send", call);
    return call.status;
}

void SocketBinder::onReleased() {
    const uint64_t received = links_.released(this);
    owner_->sendRelease(object_, received);
}

}  // namespace binder_host::ipc
