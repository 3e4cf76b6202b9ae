// In-process remote views: a RemoteBinder whose owner is a LocalBinder of this very
// process, with every transaction carried as bytes (encodeParcel / decodeParcel) exactly as
// between two processes. The caller's side and the owner's side play two processes:
// a local binder that crosses in a parcel arrives as its remote view (the same view while
// it lives), a view that crosses arrives as its own local binder, and any other remote
// binder (a socket transport's) passes through as itself.
#pragma once

#include "binder.h"
#include "wire.h"

namespace binder_host {

// Owns one strong reference to its owner, the "other process's" reference, from creation
// until the view's own last strong reference goes (killing the view keeps it: nothing else
// would drop it). Any thread may use a view; the registry of views is locked.
class RemoteView final : public RemoteBinder {
public:
    // A new strong reference to the live view of `owner`, made when there is none.
    static AIBinder* viewOf(LocalBinder* owner);
    // The owner is gone: marks the view dead (its recipients fire) and drops it from the
    // registry, so a later viewOf makes a fresh view.
    void kill();

    LocalBinder* owner() const { return owner_; }

protected:
    binder_status_t transactRemote(transaction_code_t code, const AParcel& request, AParcel* reply,
                                   binder_flags_t flags) override;
    void onReleased() override;

private:
    explicit RemoteView(LocalBinder* owner);
    void forget();

    LocalBinder* const owner_;
};

// ---- the test hooks of <binder_host/testing.h> ----

// A new strong reference to the remote view of a local binder; null for null or a
// remote binder.
AIBinder* makeRemote(AIBinder* local);
// As if the owner of a remote binder died: a view is killed, any other remote binder
// marked dead. A local binder or null is left alone.
void killRemote(AIBinder* remote);

// The translation across a view: both encode and decode run in this process, so wire
// values are addresses kept alive by the parcel being encoded until its decode is done.
class ViewCodec final : public WireCodec {
public:
    enum Kind : uint32_t {
        kCrossingLocal = 1,  // a local binder: arrives as its view
        kComingHome = 2,     // a view: arrives as its owner
        kPassThrough = 3,    // another transport's remote binder: arrives as itself
    };

    binder_status_t encodeBinder(AIBinder* binder, WireObject* object) override;
    binder_status_t decodeBinder(const WireObject& object, AIBinder** binder) override;
    // The value is the descriptor's number; the receiver gets a duplicate.
    binder_status_t encodeFd(int fd, WireObject* object) override;
    binder_status_t decodeFd(const WireObject& object, int* fd) override;
};

}  // namespace binder_host
