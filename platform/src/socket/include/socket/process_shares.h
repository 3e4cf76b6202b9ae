// How many of one shared pool each peer process holds.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <unordered_map>

namespace binder_host::ipc {

// Counts what each process (its kernel pid) holds of one pool. It only counts: whether one
// more is admitted is admission.h's (admitShare, the pools' fairness rule), and the owner
// picks which of a process's holdings goes when it gives way and reports it with remove().
// Not thread-safe: the owner guards it.
class ProcessShares {
public:
    // A pool's caps: per process, and all processes' together.
    struct Limits {
        size_t perProcess;
        size_t total;
    };
    struct Holder {
        pid_t pid = 0;  // 0: none holds any
        size_t held = 0;
    };
    void add(pid_t pid);
    void remove(pid_t pid);
    size_t of(pid_t pid) const;
    size_t total() const { return total_; }
    // The process holding the most (one of them, when several hold as many): in proportion
    // to the processes holding any, which the pool's own total bounds.
    Holder most() const;

private:
    std::unordered_map<pid_t, size_t> held_;
    size_t total_ = 0;
};

}  // namespace binder_host::ipc
