/*
 * Tracks which peers hold references on local binders and which of them have granted a reference
 * to another process. exportTo() creates or finds an entry and counts the reference for the peer;
 * release() and dropPeer() take counts away and remove the entry with its last holder. In between,
 * a holder may call grant() to name a third process, which acquireFor() later turns into a
 * holder's count. The two maps mirror each other and change together under one mutex.
 */
#include "socket/export_table.h"

#include <algorithm>

namespace binder_host::ipc {

uint64_t ExportTable::exportTo(LocalBinder* binder, uint64_t peer) {
    MutexLock lock(mutex_);
    uint64_t id;
    auto known = idOf_.find(binder);
    if (known != idOf_.end()) {
        id = known->second;
    } else {
        id = nextId_++;
        // One strong reference serves the whole entry, however many peers hold it: exporting to
        // two peers raises the binder once and leaves two holders with count 1.
        binder->incStrong();
        idOf_.emplace(binder, id);
        byId_.emplace(id, Entry{binder, {}, {}});
    }
    Entry& entry = byId_.at(id);
    auto holder = std::find_if(entry.holders.begin(), entry.holders.end(),
                               [&](const Holder& h) { return h.peer == peer; });
    if (holder == entry.holders.end()) {
        entry.holders.push_back({peer, 1});
    } else {
        ++holder->count;
    }
    return id;
}

AIBinder* ExportTable::homeFrom(uint64_t object, uint64_t peer) {
    MutexLock lock(mutex_);
    auto it = byId_.find(object);
    if (it == byId_.end()) return nullptr;
    for (const Holder& h : it->second.holders) {
        if (h.peer == peer) {
            // Raised while the lock is held, so that a concurrent release() cannot drop the
            // table's own reference before the caller has one.
            it->second.binder->incStrong();
            return it->second.binder;
        }
    }
    return nullptr;
}

// The caller holds mutex_. Each pending grant counts once in its granter's grantsBy_ total,
// whatever its own count, so removing it lowers that total by one. The total must already exist,
// since the lookup is not checked.
template <typename Match>
void ExportTable::dropGrants(Entry& entry, Match match) {
    std::vector<PendingGrant>& grants = entry.grants;
    for (size_t i = 0; i < grants.size();) {
        if (!match(grants[i])) {
            ++i;
            continue;
        }
        auto by = grantsBy_.find(grants[i].from);
        if (--by->second == 0) grantsBy_.erase(by);
        // The last grant fills the gap and i stays put, so the moved one is tested too. Order is
        // not kept.
        grants[i] = grants.back();
        grants.pop_back();
    }
}

ExportTable::Grant ExportTable::grant(uint64_t object, uint64_t from, uint64_t toToken,
                                      pid_t toPid) {
    MutexLock lock(mutex_);
    auto it = byId_.find(object);
    if (it == byId_.end()) return Grant::kNotHeld;
    Entry& entry = it->second;
    if (std::none_of(entry.holders.begin(), entry.holders.end(),
                     [&](const Holder& h) { return h.peer == from; })) {
        return Grant::kNotHeld;
    }
    // A repeated grant raises the count of the one pending and does not use up more of the peer's
    // limit: granting twice to the same process gives one record with count 2.
    for (PendingGrant& g : entry.grants) {
        if (g.from == from && g.toToken == toToken && g.toPid == toPid) {
            ++g.count;
            return Grant::kGranted;
        }
    }
    size_t& pending = grantsBy_[from];
    // The limit covers a peer's pending grants over all objects, not per entry.
    if (pending == kMaxGrantsPerPeer) return Grant::kTooMany;
    ++pending;
    entry.grants.push_back({from, toToken, toPid, 1});
    return Grant::kGranted;
}

ExportTable::Acquire ExportTable::acquireFor(uint64_t object, uint64_t peer, pid_t pid) {
    MutexLock lock(mutex_);
    auto it = byId_.find(object);
    if (it == byId_.end()) return Acquire::kGone;
    Entry& entry = it->second;
    auto grant = std::find_if(entry.grants.begin(), entry.grants.end(), [&](const PendingGrant& g) {
        // Both token and pid must match. Which peer made the grant does not matter; the first
        // match is used.
        return g.toToken == peer && g.toPid == pid;
    });
    if (grant == entry.grants.end()) return Acquire::kNotGranted;
    if (--grant->count == 0) {
        // A copy, because dropGrants() overwrites the slot that grant points to while it still
        // compares against these values.
        const PendingGrant used = *grant;
        dropGrants(entry, [&](const PendingGrant& g) {
            return g.from == used.from && g.toToken == used.toToken && g.toPid == used.toPid;
        });
    }
    for (Holder& h : entry.holders) {
        if (h.peer == peer) {
            ++h.count;
            return Acquire::kAcquired;
        }
    }
    entry.holders.push_back({peer, 1});
    return Acquire::kAcquired;
}

bool ExportTable::release(uint64_t object, uint64_t peer, uint64_t count) {
    LocalBinder* unreferenced = nullptr;
    {
        MutexLock lock(mutex_);
        auto it = byId_.find(object);
        if (it == byId_.end()) return false;
        Entry& entry = it->second;
        std::vector<Holder>& holders = entry.holders;
        auto holder = std::find_if(holders.begin(), holders.end(),
                                   [&](const Holder& h) { return h.peer == peer; });
        // Giving back more than is held changes nothing: with 3 held, a release of 2 leaves 1, and
        // a second release of 2 is refused.
        if (holder == holders.end() || holder->count < count) return false;
        holder->count -= count;
        if (holder->count == 0) {
            holders.erase(holder);
            // What it granted came from its own reference.
            dropGrants(entry, [&](const PendingGrant& g) { return g.from == peer; });
        }
        if (holders.empty()) {
            // Pending grants do not keep an entry alive. They go with the last holder, which also
            // frees their places in the granters' totals.
            dropGrants(entry, [](const PendingGrant&) { return true; });
            unreferenced = entry.binder;
            idOf_.erase(unreferenced);
            byId_.erase(it);
        }
    }
    if (unreferenced != nullptr) unreferenced->decStrong();
    return true;
}

void ExportTable::dropPeer(uint64_t peer) {
    std::vector<LocalBinder*> unreferenced;
    {
        MutexLock lock(mutex_);
        for (auto it = byId_.begin(); it != byId_.end();) {
            Entry& entry = it->second;
            std::vector<Holder>& holders = entry.holders;
            holders.erase(std::remove_if(holders.begin(), holders.end(),
                                         [&](const Holder& h) { return h.peer == peer; }),
                          holders.end());
            dropGrants(entry, [&](const PendingGrant& g) {
                // Grants made to the lost peer go as well, since it can no longer take them up.
                return g.from == peer || g.toToken == peer || holders.empty();
            });
            if (holders.empty()) {
                unreferenced.push_back(entry.binder);
                idOf_.erase(entry.binder);
                it = byId_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (LocalBinder* binder : unreferenced) binder->decStrong();
}

}  // namespace binder_host::ipc
