#include "socket/process_shares.h"

namespace binder_host::ipc {

ProcessShares::Verdict ProcessShares::admit(pid_t pid, Limits limits) const {
    Verdict verdict;
    const size_t own = of(pid);
    if (own >= limits.perProcess) return verdict;
    if (total_ < limits.total) {
        verdict.admitted = true;
        return verdict;
    }
    // As many processes as hold any: bounded by the pool's own total.
    // Two more than the newcomer: after the swap the one giving way still holds no fewer
    // than the newcomer, so the two never trade places back and forth.
    pid_t most = 0;
    size_t mostHeld = own + 1;
    for (const auto& [process, held] : held_) {
        if (held > mostHeld) {
            most = process;
            mostHeld = held;
        }
    }
    verdict.admitted = most != 0;
    verdict.givesWay = most;
    return verdict;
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
