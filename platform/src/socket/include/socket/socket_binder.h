// A binder owned by another process, reached over the socket transport.
#pragma once

#include <cstdint>
#include <memory>

#include "binder.h"

namespace binder_host::ipc {

class Peer;

// Holds its owner (the Peer) for its whole life; made only by the RemoteTable. Any thread
// may call it; many at once is the ordinary case.
class SocketBinder final : public RemoteBinder {
public:
    SocketBinder(std::shared_ptr<Peer> owner, uint64_t object)
        : owner_(std::move(owner)), object_(object) {}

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
};

}  // namespace binder_host::ipc
