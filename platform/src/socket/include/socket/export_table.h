// The local binders this process has sent to peers, with the references each peer holds.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "binder.h"
#include "socket/grant_index.h"
#include "thread_annotations.h"

namespace binder_host::ipc {

// Counts, per object and peer, the references sent (raised before the frame leaves) and
// not yet given back, and holds one strong reference on the local binder while any count
// is above zero. An object gets an id when it is first exported; it keeps it until no peer
// holds it, and a later export gives it a new one. A peer reaches an object only through a
// reference it holds: one we sent it, or one it acquired against a grant that a holder
// registered for it when forwarding the object (GrantIndex: capped per granting process
// and in total). A grant goes when it is used, when its grantor stops holding the object,
// or when its grantor or grantee dies. Everything is found by hash (holders by object and
// peer, objects by holder, grants as GrantIndex keeps them), so the cost of a call, a
// grant or an acquire does not grow with other peers' references or grants. Any thread
// may call it. Strong references are dropped after the table's lock is released, so an
// onDestroy that runs there may use the table again.
class ExportTable {
public:
    ExportTable() : ExportTable(GrantIndex::Limits{kMaxGrantsPerProcess, kMaxGrants}) {}
    explicit ExportTable(GrantIndex::Limits grantLimits) : grants_(grantLimits) {}
    ExportTable(const ExportTable&) = delete;
    ExportTable& operator=(const ExportTable&) = delete;

    // One more reference held by `peer`; the object's id.
    uint64_t exportTo(LocalBinder* binder, uint64_t peer) EXCLUDES(mutex_);
    // A binder of ours that `peer` names (sends back, or calls): a new strong reference,
    // or null when it is not one that peer holds (the frame is then malformed).
    AIBinder* homeFrom(uint64_t object, uint64_t peer) EXCLUDES(mutex_);

    enum class Grant { kGranted, kNotHeld, kTooMany };
    // `from`, which must hold the object, lets the process (toToken, toPid) acquire one
    // reference on it. `fromPid` is the grantor's kernel pid, by which grants are capped
    // (0: a table's own tests, whose grantors all count as one process).
    Grant grant(uint64_t object, uint64_t from, uint64_t toToken, pid_t toPid, pid_t fromPid = 0)
            EXCLUDES(mutex_);
    enum class Acquire { kAcquired, kGone, kNotGranted };
    // One more reference for `peer` (token and pid) against a grant made for it. kGone
    // when no peer holds the object any more (its forwarder may have died since), or when
    // its grant was withdrawn to make room for another process's.
    Acquire acquireFor(uint64_t object, uint64_t peer, pid_t pid) EXCLUDES(mutex_);
    // `peer` gives `count` references back; false when it holds fewer (malformed).
    bool release(uint64_t object, uint64_t peer, uint64_t count) EXCLUDES(mutex_);
    // `peer` is gone: every reference it held and every grant made by or for it go.
    void dropPeer(uint64_t peer) EXCLUDES(mutex_);

    // Grants pending.
    size_t grantsPending() EXCLUDES(mutex_);

private:
    struct Entry {
        LocalBinder* binder;  // one strong reference while the entry exists
        std::unordered_map<uint64_t, uint64_t> holders;  // references, by peer
    };

    // `peer` holds none of `object` any more (whose entry is `entry`); true when no peer
    // does, and the entry must go.
    bool dropHolder(uint64_t object, Entry& entry, uint64_t peer) REQUIRES(mutex_);

    Mutex mutex_;
    uint64_t nextId_ GUARDED_BY(mutex_) = 1;
    std::unordered_map<uint64_t, Entry> byId_ GUARDED_BY(mutex_);
    std::unordered_map<const AIBinder*, uint64_t> idOf_ GUARDED_BY(mutex_);
    // The objects each peer holds references on.
    std::unordered_map<uint64_t, std::unordered_set<uint64_t>> heldBy_ GUARDED_BY(mutex_);
    GrantIndex grants_ GUARDED_BY(mutex_);
};

// What one token may have pending is its process's bound (grant_index.h).
inline constexpr size_t kMaxGrantsPerPeer = kMaxGrantsPerProcess;

}  // namespace binder_host::ipc
