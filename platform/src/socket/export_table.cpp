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
        binder->incStrong();
        idOf_.emplace(binder, id);
        byId_.emplace(id, Entry{binder, {}});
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
            it->second.binder->incStrong();
            return it->second.binder;
        }
    }
    return nullptr;
}

AIBinder* ExportTable::homeViaThirdParty(uint64_t object) {
    MutexLock lock(mutex_);
    auto it = byId_.find(object);
    if (it == byId_.end()) return nullptr;
    it->second.binder->incStrong();
    return it->second.binder;
}

bool ExportTable::acquireFor(uint64_t object, uint64_t peer) {
    MutexLock lock(mutex_);
    auto it = byId_.find(object);
    if (it == byId_.end()) return false;
    for (Holder& h : it->second.holders) {
        if (h.peer == peer) {
            ++h.count;
            return true;
        }
    }
    it->second.holders.push_back({peer, 1});
    return true;
}

bool ExportTable::release(uint64_t object, uint64_t peer, uint64_t count) {
    LocalBinder* unreferenced = nullptr;
    {
        MutexLock lock(mutex_);
        auto it = byId_.find(object);
        if (it == byId_.end()) return false;
        std::vector<Holder>& holders = it->second.holders;
        auto holder = std::find_if(holders.begin(), holders.end(),
                                   [&](const Holder& h) { return h.peer == peer; });
        if (holder == holders.end() || holder->count < count) return false;
        holder->count -= count;
        if (holder->count == 0) holders.erase(holder);
        if (holders.empty()) {
            unreferenced = it->second.binder;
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
            std::vector<Holder>& holders = it->second.holders;
            holders.erase(std::remove_if(holders.begin(), holders.end(),
                                         [&](const Holder& h) { return h.peer == peer; }),
                          holders.end());
            if (holders.empty()) {
                unreferenced.push_back(it->second.binder);
                idOf_.erase(it->second.binder);
                it = byId_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (LocalBinder* binder : unreferenced) binder->decStrong();
}

}  // namespace binder_host::ipc
