// The remote binders this process holds, one per (owner, object) while it lives.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "thread_annotations.h"

struct AIBinder;

namespace binder_host::ipc {

class Peer;
class RemoteLinks;
class SocketBinder;

// Weak entries: the table keeps each binder's storage, not the binder, alive, so the same
// object arriving twice is the same AIBinder while that binder lives, and a fresh one
// after it died. Each binder counts the references its owner sent for it (received);
// they all go back in one release when the binder's last strong reference goes. Any
// thread may call it.
class RemoteTable {
public:
    // The binders it makes carry their calls through `links`, which outlives them all.
    explicit RemoteTable(RemoteLinks& links) : links_(links) {}
    RemoteTable(const RemoteTable&) = delete;
    RemoteTable& operator=(const RemoteTable&) = delete;

    // The live binder for (owner, object) as a new strong reference, or null; counts
    // nothing (a forwarded binder we already hold needs no new reference at its owner).
    AIBinder* findAlive(uint64_t ownerToken, uint64_t object) EXCLUDES(mutex_);
    // The binder for (owner, object), existing or new, holding one more received
    // reference: a new strong reference, or null when memory runs out.
    AIBinder* obtain(const std::shared_ptr<Peer>& owner, uint64_t object) EXCLUDES(mutex_);
    // Called once per binder as its last strong reference goes: removes its entry and
    // returns how many references it received.
    uint64_t forget(SocketBinder* binder) EXCLUDES(mutex_);
    // New strong references to every live binder of the owner.
    std::vector<AIBinder*> aliveOwnedBy(uint64_t ownerToken) EXCLUDES(mutex_);

private:
    struct Key {
        uint64_t owner;
        uint64_t object;
        bool operator==(const Key& other) const {
            return owner == other.owner && object == other.object;
        }
    };
    struct KeyHash {
        size_t operator()(const Key& key) const {
            return std::hash<uint64_t>()(key.owner * 0x9e3779b97f4a7c15ull ^ key.object);
        }
    };

    RemoteLinks& links_;
    Mutex mutex_;
    // Each entry holds one weak reference on its binder.
    std::unordered_map<Key, SocketBinder*, KeyHash> entries_ GUARDED_BY(mutex_);
    // Counts of binders whose entry was taken over while they were dying, kept here until
    // their forget().
    std::unordered_map<SocketBinder*, uint64_t> orphans_ GUARDED_BY(mutex_);
    std::unordered_map<SocketBinder*, uint64_t> received_ GUARDED_BY(mutex_);
};

}  // namespace binder_host::ipc
