// Calls across processes: the request/reply exchange on a call connection, with the
// nested requests a peer may send while its reply is awaited, and the serving of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <android/binder_ibinder.h>

#include "socket/limits.h"

namespace binder_host::ipc {

class CallConnection;
class CallConnection;
class CallLinks;
class Peer;
class SocketBinder;

// Requests one thread serves inside its own calls at once; a peer that nests deeper
// breaks the protocol and is ended for this process (limits.h).
inline constexpr uint32_t kMaxNestedRequests = kDefaultLimits.maxNestedRequests;

// How long an owner has to answer an acquire or a grant (kAcquire, kGrant) with its kReply
// (limits.h): an owner that is silent this long (or answers with anything but the reply)
// broke the protocol and is ended for this process, and the exchange fails with
// STATUS_DEAD_OBJECT as for an owner that died.
inline constexpr int kReferenceExchangeTimeoutMs = kDefaultLimits.referenceExchangeTimeoutMs;

// One transaction on a remote binder, from the calling thread: one write of the request
// and, in the common case, one read of the reply. STATUS_FAILED_TRANSACTION before
// anything is sent when the request is larger than the transport's maxTransactionData.
binder_status_t transactOver(CallLinks& links, SocketBinder& target, transaction_code_t code,
                             const AParcel& request, AParcel* reply, binder_flags_t flags);

// What an owner answers an acquire of an object it never granted to the asker. The owner
// ends nobody for asking (its objects stay out of reach all the same); the asker fails the
// frame that named the object as for an object gone, ending neither its sender nor the
// owner, since it cannot tell which of the two lied.
inline constexpr binder_status_t kAcquireRefused = STATUS_PERMISSION_DENIED;

// Takes a reference for this process on a binder of `owner` that another peer forwarded:
// STATUS_OK; kAcquireRefused when it was never granted to this process; STATUS_DEAD_OBJECT
// when no peer holds it there any more or its grant was withdrawn, or the owner is lost.
binder_status_t acquireAt(CallLinks& links, const std::shared_ptr<Peer>& owner, uint64_t object);

// The binder `owner` publishes under `instance`: a new strong reference, or null.
binder_status_t getServiceFrom(CallLinks& links, const std::shared_ptr<Peer>& owner,
                               std::string_view instance, AIBinder** binder);

// What the pool serving an incoming call connection hears of its requests, so that it
// closes only a connection that is between requests (serving_pool.h). Called on the
// serving thread.
class RequestTurns {
public:
    // A whole request arrived; false when the connection gave way meanwhile and the
    // request must be dropped unserved (`callerWaits`: its sender reads what comes back,
    // kGiveWay included; one that does not is always served).
    virtual bool beginRequest(bool callerWaits) = 0;
    virtual void endRequest() = 0;

protected:
    ~RequestTurns() = default;
};

// Serves requests arriving on an incoming call connection until it closes (or, with
// `turns`, until it gives way).
void serveConnection(CallConnection& connection, RequestTurns* turns = nullptr);

}  // namespace binder_host::ipc
