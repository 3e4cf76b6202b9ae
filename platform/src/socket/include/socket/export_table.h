// The local binders this process has sent to peers, with the references each peer holds.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "binder.h"
#include "thread_annotations.h"

namespace binder_host::ipc {

// Counts, per object and peer, the references sent (raised before the frame leaves) and
// not yet given back, and holds one strong reference on the local binder while any count
// is above zero. An object gets an id when it is first exported; it keeps it until no peer
// holds it, and a later export gives it a new one. A peer reaches an object only through a
// reference it holds: one we sent it, or one it acquired against a grant that a holder
// registered for it when forwarding the object (at most kMaxGrantsPerPeer pending per
// granting peer). A grant goes when it is used, when its grantor stops holding the object,
// or when its grantor or grantee dies. Any thread may call it. Strong references are
// dropped after the table's lock is released, so an onDestroy that runs there may use the
// table again.
class ExportTable {
public:
    // One more reference held by `peer`; the object's id.
    uint64_t exportTo(LocalBinder* binder, uint64_t peer) EXCLUDES(mutex_);
    // A binder of ours that `peer` names (sends back, or calls): a new strong reference,
    // or null when it is not one that peer holds (the frame is then malformed).
    AIBinder* homeFrom(uint64_t object, uint64_t peer) EXCLUDES(mutex_);

    enum class Grant { kGranted, kNotHeld, kTooMany };
    // `from`, which must hold the object, lets the process (toToken, toPid) acquire one
    // reference on it.
    Grant grant(uint64_t object, uint64_t from, uint64_t toToken, pid_t toPid) EXCLUDES(mutex_);
    enum class Acquire { kAcquired, kGone, kNotGranted };
    // One more reference for `peer` (token and pid) against a grant made for it. kGone
    // when no peer holds the object any more (its forwarder may have died since).
    Acquire acquireFor(uint64_t object, uint64_t peer, pid_t pid) EXCLUDES(mutex_);
    // `peer` gives `count` references back; false when it holds fewer (malformed).
    bool release(uint64_t object, uint64_t peer, uint64_t count) EXCLUDES(mutex_);
    // `peer` is gone: every reference it held and every grant made by or for it go.
    void dropPeer(uint64_t peer) EXCLUDES(mutex_);

private:
    struct Holder {
        uint64_t peer;
        uint64_t count;
    };
    struct PendingGrant {
        uint64_t from;
        uint64_t toToken;
        pid_t toPid;
        uint64_t count;
    };
    struct Entry {
        LocalBinder* binder;  // one strong reference while the entry exists
        std::vector<Holder> holders;
        std::vector<PendingGrant> grants;
    };

    // Drops the grants of `entry` that match, keeping grantsBy_ in step.
    template <typename Match>
    void dropGrants(Entry& entry, Match match) REQUIRES(mutex_);

    Mutex mutex_;
    uint64_t nextId_ GUARDED_BY(mutex_) = 1;
    std::unordered_map<uint64_t, Entry> byId_ GUARDED_BY(mutex_);
    std::unordered_map<const AIBinder*, uint64_t> idOf_ GUARDED_BY(mutex_);
    // Pending grant records per granting peer.
    std::unordered_map<uint64_t, size_t> grantsBy_ GUARDED_BY(mutex_);
};

// Distinct (object, receiver) grants one peer may have pending with us; a grant beyond
// them is answered STATUS_NO_MEMORY.
inline constexpr size_t kMaxGrantsPerPeer = 4096;

}  // namespace binder_host::ipc
