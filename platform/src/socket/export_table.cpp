/*
 * Tracks which peers hold references on which local binders, with all its maps under one mutex. A
 * peer that holds an object appears both in the entry's holders and in heldBy_, and the two change
 * together. References come in through exportTo and acquireFor and go out through release and
 * dropPeer, which share dropHolder. A holder can also grant an object to another process, whose
 * acquireFor then uses the grant up.
 */
#include "socket/export_table.h"

#include <vector>

#include "socket/admission.h"

namespace binder_host::ipc {

uint64_t ExportTable::exportTo(LocalBinder* binder, uint64_t peer) {
    MutexLock lock(mutex_);
    uint64_t id;
    auto known = idOf_.find(binder);
    if (known != idOf_.end()) {
        id = known->second;
    } else {
        id = nextId_++;
        // Taken once per entry, however many exports follow: sending one binder three times raises
        // the holders' counts by three but the strong count by one, which the single decStrong on
        // removal matches.
        binder->incStrong();
        idOf_.emplace(binder, id);
        byId_.emplace(id, Entry{binder, {}});
    }
    ++byId_.at(id).holders[peer];
    heldBy_[peer].insert(id);
    return id;
}

AIBinder* ExportTable::homeFrom(uint64_t object, uint64_t peer) {
    MutexLock lock(mutex_);
    auto it = byId_.find(object);
    if (it == byId_.end() || it->second.holders.count(peer) == 0) return nullptr;
    it->second.binder->incStrong();
    return it->second.binder;
}

ExportTable::Grant ExportTable::grant(uint64_t object, uint64_t from, uint64_t toToken, pid_t toPid,
                                      pid_t fromPid) {
    MutexLock lock(mutex_);
    auto it = byId_.find(object);
    // Only a peer that holds the object may grant it; dropHolder relies on this.
    if (it == byId_.end() || it->second.holders.count(from) == 0) return Grant::kNotHeld;
    switch (grants_.add(object, from, fromPid, GrantIndex::Receiver{toToken, toPid})) {
        case GrantIndex::Add::kGranted:
            return Grant::kGranted;
        case GrantIndex::Add::kTooMany:
            break;
    }
    return Grant::kTooMany;
}

ExportTable::Acquire ExportTable::acquireFor(uint64_t object, uint64_t peer, pid_t pid) {
    MutexLock lock(mutex_);
    auto it = byId_.find(object);
    const bool exported = it != byId_.end();
    const GrantFound grant =
            exported ? grants_.take(object, GrantIndex::Receiver{peer, pid}) : GrantFound::kNone;
    switch (admitAcquire(exported, grant)) {
        case Admission::kAdmitted:
            break;
        case Admission::kNotGranted:
            return Acquire::kNotGranted;
        default:  // gone, or its grant withdrawn
            return Acquire::kGone;
    }
    // Using the iterator here relies on admitAcquire never admitting when `exported` is false,
    // since it would then be end().
    ++it->second.holders[peer];
    heldBy_[peer].insert(object);
    return Acquire::kAcquired;
}

bool ExportTable::dropHolder(uint64_t object, Entry& entry, uint64_t peer) {
    entry.holders.erase(peer);
    // What it granted came from its own reference.
    grants_.dropGrantor(object, peer);
    // Every grant's grantor holds the object, so none is left when no peer holds it.
    return entry.holders.empty();
}

bool ExportTable::release(uint64_t object, uint64_t peer, uint64_t count) {
    LocalBinder* unreferenced = nullptr;
    {
        MutexLock lock(mutex_);
        auto it = byId_.find(object);
        if (it == byId_.end()) return false;
        Entry& entry = it->second;
        auto holder = entry.holders.find(peer);
        // Checked before anything changes: a peer that holds 3 and gives back 5 gets false and
        // still holds 3, and the subtraction below cannot wrap.
        if (holder == entry.holders.end() || holder->second < count) return false;
        holder->second -= count;
        if (holder->second > 0) return true;
        auto held = heldBy_.find(peer);
        held->second.erase(object);
        if (held->second.empty()) heldBy_.erase(held);
        if (dropHolder(object, entry, peer)) {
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
        // Grants made to the peer go even when it holds nothing; those it made go object by object
        // in dropHolder.
        grants_.dropReceiver(peer);
        auto held = heldBy_.find(peer);
        if (held != heldBy_.end()) {
            // dropHolder leaves heldBy_ alone, so this set does not change while it is walked.
            for (uint64_t object : held->second) {
                auto it = byId_.find(object);
                if (!dropHolder(object, it->second, peer)) continue;
                unreferenced.push_back(it->second.binder);
                idOf_.erase(it->second.binder);
                byId_.erase(it);
            }
            heldBy_.erase(held);
        }
    }
    for (LocalBinder* binder : unreferenced) binder->decStrong();
}

size_t ExportTable::grantsPending() {
    MutexLock lock(mutex_);
    return grants_.size();
}

}  // namespace binder_host::ipc
