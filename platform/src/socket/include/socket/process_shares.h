// How many of one shared resource each peer process holds, and who gives way when it is full.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <unordered_map>

namespace binder_host::ipc {

// Counts what each process (its kernel pid) holds of one pool, and decides admissions by
// the pool's fairness rule: at most `perProcess` each; when `total` is reached, the process
// holding the most gives way (the owner closes one of its, and it may come back), provided
// it holds at least two more than the newcomer, so a process holding less than its fair
// share gets in while any holds more. It only counts: the owner picks which of the process's
// holdings goes and reports it with remove(). Not thread-safe: the owner guards it.
class ProcessShares {
public:
    struct Limits {
        size_t perProcess;
        size_t total;
    };
    struct Verdict {
        bool admitted = false;
        // The process that must give one up before the newcomer's is counted, or 0.
        pid_t givesWay = 0;
    };
    // Whether `pid` may hold one more, within `limits`; counts nothing.
    Verdict admit(pid_t pid, Limits limits) const;
    void add(pid_t pid);
    void remove(pid_t pid);
    size_t of(pid_t pid) const;
    size_t total() const { return total_; }

private:
    std::unordered_map<pid_t, size_t> held_;
    size_t total_ = 0;
};

}  // namespace binder_host::ipc
