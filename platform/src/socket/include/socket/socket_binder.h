// A binder owned by another process, reached over the socket transport.
#pragma once

#include <cstdint>
#include <memory>

#include "binder.h"

namespace binder_host::ipc {

class Peer;
class SocketBinder;

// What a remote binder asks of the transport that made it: to carry its transactions, and,
// once its last strong reference went, to forget it, answering how many references it
// received (which go back to its owner). The transport implements it and outlives every
// remote binder. Any thread.
class RemoteLinks {
public:
    virtual binder_status_t transact(SocketBinder& target, transaction_code_t code,
                                     const AParcel& request, AParcel* reply,
                                     binder_flags_t flags) = 0;
    virtual uint64_t released(SocketBinder* binder) = 0;

protected:
    ~RemoteLinks() = default;
};

// Holds its owner (the Peer) for its whole life; made only by the RemoteTable, which
// hands it the transport's links. Any thread may call it; many at once is the ordinary
// case.
class SocketBinder final : public RemoteBinder {
public:
    SocketBinder(std::shared_ptr<Peer> owner, uint64_t object, RemoteLinks& links)
        : owner_(std::move(owner)), object_(object), links_(links) {}

    const std::shared_ptr<Peer>& owner() const { return owner_; }
    uint64_t object() const { return object_; }

protected:
    binder_status_t transactRemote(transaction_code_t code, const AParcel& request, AParcel* reply,
                                   binder_flags_t flags) override;
    // Gives every reference received for this binder back to the owner.
    void onReleased() override;

private:
    const std::shared_ptr<Peer> owner_;
    const uint64_t object_;
    RemoteLinks& links_;
};

}  // namespace binder_host::ipc
