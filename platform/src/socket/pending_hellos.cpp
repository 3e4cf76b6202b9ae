#include "socket/pending_hellos.h"

#include <algorithm>

namespace binder_host::ipc {

PendingHellos::Admission PendingHellos::admit(int fd, pid_t pid, Clock::time_point now,
                                              Limits limits) {
    Admission admission;
    auto own = byProcess_.find(pid);
    const size_t ofProcess = own == byProcess_.end() ? 0 : own->second.size();
    if (ofProcess >= limits.perProcess) return admission;
    if (total_ >= limits.total) {
        auto most = std::max_element(
                byProcess_.begin(), byProcess_.end(),
                [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
        // Only a process holding more than this one gives way to it.
        if (most == byProcess_.end() || most->second.size() <= ofProcess) return admission;
        admission.evicted = most->second.back().fd;
        remove(admission.evicted);
    }
    byProcess_[pid].push_back(Pending{fd, now});
    processOf_[fd] = pid;
    ++total_;
    admission.admitted = true;
    return admission;
}

void PendingHellos::remove(int fd) {
    auto process = processOf_.find(fd);
    if (process == processOf_.end()) return;
    auto list = byProcess_.find(process->second);
    std::vector<Pending>& pending = list->second;
    pending.erase(std::find_if(pending.begin(), pending.end(),
                               [&](const Pending& p) { return p.fd == fd; }));
    if (pending.empty()) byProcess_.erase(list);
    processOf_.erase(process);
    --total_;
}

std::vector<int> PendingHellos::acceptedBefore(Clock::time_point deadline) const {
    std::vector<int> stale;
    for (const auto& [pid, pending] : byProcess_) {
        for (const Pending& p : pending) {
            if (p.acceptedAt < deadline) stale.push_back(p.fd);
        }
    }
    return stale;
}

}  // namespace binder_host::ipc
