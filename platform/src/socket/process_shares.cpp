#include "socket/process_shares.h"

namespace binder_host::ipc {

ProcessShares::Holder ProcessShares::most() const {
    Holder most;
    for (const auto& [process, held] : held_) {
        if (held > most.held) most = Holder{process, held};
    }
    return most;
}

void ProcessShares::add(pid_t pid) {
    ++held_[pid];
    ++total_;
}

void ProcessShares::remove(pid_t pid) {
    auto it = held_.find(pid);
    if (it == held_.end()) return;
    if (--it->second == 0) held_.erase(it);
    --total_;
}

size_t ProcessShares::of(pid_t pid) const {
    auto it = held_.find(pid);
    return it == held_.end() ? 0 : it->second;
}

}  // namespace binder_host::ipc
