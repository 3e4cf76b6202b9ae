#include "socket/remote_table.h"

#include <new>

#include "socket/peer.h"
#include "socket/socket_binder.h"

namespace binder_host::ipc {

AIBinder* RemoteTable::findAlive(uint64_t ownerToken, uint64_t object) {
    MutexLock lock(mutex_);
    auto it = entries_.find(Key{ownerToken, object});
    if (it == entries_.end() || !it->second->tryIncStrong()) return nullptr;
    return it->second;
}

AIBinder* RemoteTable::obtain(const std::shared_ptr<Peer>& owner, uint64_t object) {
    MutexLock lock(mutex_);
    const Key key{owner->token(), object};
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        SocketBinder* existing = it->second;
        if (existing->tryIncStrong()) {
            ++received_[existing];
            return existing;
        }
        // Dying: its own forget() still gives its references back; a new binder takes
        // the entry. The dying one's storage lives on until its last strong reference
        // has finished going, so dropping the entry's weak reference here is safe.
        auto count = received_.find(existing);
        orphans_[existing] = count->second;
        received_.erase(count);
        entries_.erase(it);
        existing->decWeak();
    }
    auto* binder = new (std::nothrow) SocketBinder(owner, object, links_);
    if (binder == nullptr) return nullptr;
    binder->incWeak();
    entries_.emplace(key, binder);
    received_.emplace(binder, 1);
    return binder;
}

uint64_t RemoteTable::forget(SocketBinder* binder) {
    MutexLock lock(mutex_);
    auto orphan = orphans_.find(binder);
    if (orphan != orphans_.end()) {
        const uint64_t count = orphan->second;
        orphans_.erase(orphan);
        return count;
    }
    auto count = received_.find(binder);
    const uint64_t received = count->second;
    received_.erase(count);
    entries_.erase(Key{binder->owner()->token(), binder->object()});
    binder->decWeak();
    return received;
}

std::vector<AIBinder*> RemoteTable::aliveOwnedBy(uint64_t ownerToken) {
    std::vector<AIBinder*> alive;
    MutexLock lock(mutex_);
    for (auto& [key, binder] : entries_) {
        if (key.owner == ownerToken && binder->tryIncStrong()) alive.push_back(binder);
    }
    return alive;
}

}  // namespace binder_host::ipc
