// The local binders this process has sent to peers, with the references each peer holds.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "binder.h"
#include "thread_annotations.h"

namespace binder_host::ipc {

// Counts, per object and peer, the references sent (raised before the frame leaves) and
// not yet given back, and holds one strong reference on the local binder while any count
// is above zero. An object gets an id when it is first exported; it keeps it until no peer
// holds it, and a later export gives it a new one. Any thread may call it. Strong
// references are dropped after the table's lock is released, so an onDestroy that runs
// there may use the table again.
class ExportTable {
public:
    // One more reference held by `peer`; the object's id.
    uint64_t exportTo(LocalBinder* binder, uint64_t peer) EXCLUDES(mutex_);
    // A binder of ours that `peer` sends back: a new strong reference, or null when it is
    // not one we exported to that peer (the frame is then malformed).
    AIBinder* homeFrom(uint64_t object, uint64_t peer) EXCLUDES(mutex_);
    // A binder of ours passed back through a third process: a new strong reference, or
    // null when no peer holds it.
    AIBinder* homeViaThirdParty(uint64_t object) EXCLUDES(mutex_);
    // One more reference for `peer` on an object some peer holds (a forwarded binder the
    // peer is taking over); false when none does.
    bool acquireFor(uint64_t object, uint64_t peer) EXCLUDES(mutex_);
    // `peer` gives `count` references back; false when it holds fewer (malformed).
    bool release(uint64_t object, uint64_t peer, uint64_t count) EXCLUDES(mutex_);
    // `peer` is gone: every reference it held goes.
    void dropPeer(uint64_t peer) EXCLUDES(mutex_);

private:
    struct Holder {
        uint64_t peer;
        uint64_t count;
    };
    struct Entry {
        LocalBinder* binder;  // one strong reference while the entry exists
        std::vector<Holder> holders;
    };

    Mutex mutex_;
    uint64_t nextId_ GUARDED_BY(mutex_) = 1;
    std::unordered_map<uint64_t, Entry> byId_ GUARDED_BY(mutex_);
    std::unordered_map<const AIBinder*, uint64_t> idOf_ GUARDED_BY(mutex_);
};

}  // namespace binder_host::ipc
