/*
 * Tracks connections still waiting for their hello, by process and by descriptor, to bound each
 * process's share and find the longest wait; nothing here locks or closes, so the looper calls in
 * under its mutex and closes what is evicted or stale.
 */
#include "socket/pending_hellos.h"

#include <algorithm>

namespace binder_host::ipc {

PendingHellos::Admitted PendingHellos::admit(int fd, pid_t pid, Clock::time_point now,
                                             Limits limits) {
    Admitted admitted;
    const Verdict verdict = admitShare(shares_, pid, limits);
    admitted.reason = verdict.reason;
    if (!verdict.admitted()) return admitted;
    if (verdict.givesWay != 0) {
        // The list is in order of arrival, so back() is that process's newest connection. It
        // leaves the maps here; when the looper then closes it, its second remove() finds nothing
        // and returns.
        admitted.evicted = byProcess_.at(verdict.givesWay).back().fd;
        remove(admitted.evicted);
    }
    byProcess_[pid].push_back(Pending{fd, now});
    processOf_[fd] = pid;
    shares_.add(pid);
    return admitted;
}

void PendingHellos::remove(int fd) {
    auto process = processOf_.find(fd);
    if (process == processOf_.end()) return;
    auto list = byProcess_.find(process->second);
    std::vector<Pending>& pending = list->second;
    pending.erase(std::find_if(pending.begin(), pending.end(),
                               [&](const Pending& p) { return p.fd == fd; }));
    // No empty list may stay: front() and back() are read unchecked elsewhere.
    if (pending.empty()) byProcess_.erase(list);
    shares_.remove(process->second);
    processOf_.erase(process);
}

std::vector<int> PendingHellos::acceptedBefore(Clock::time_point deadline) const {
    std::vector<int> stale;
    for (const auto& [pid, pending] : byProcess_) {
        for (const Pending& p : pending) {
            // Strictly before: one accepted at 100 stays for deadline 100 and goes for 101.
            if (p.acceptedAt < deadline) stale.push_back(p.fd);
        }
    }
    return stale;
}

std::optional<PendingHellos::Clock::time_point> PendingHellos::oldestAcceptedAt() const {
    std::optional<Clock::time_point> oldest;
    // Each process's list is oldest first.
    for (const auto& [pid, pending] : byProcess_) {
        if (!oldest || pending.front().acceptedAt < *oldest) oldest = pending.front().acceptedAt;
    }
    return oldest;
}

}  // namespace binder_host::ipc
