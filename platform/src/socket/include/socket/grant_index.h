// The grants peers have pending with this process: who may acquire which of our objects.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <unordered_map>
#include <unordered_set>

#include "socket/admission.h"
#include "socket/limits.h"
#include "socket/process_shares.h"

namespace binder_host::ipc {

// Pending grants, each one record per (object, grantor, receiver) with a count, found by
// hash through indexes by record, by (object, receiver), by (object, grantor) and by
// receiver, so that no operation's cost grows with other peers' grants: adding, using or
// dropping one is constant time (but for finding the process holding the most when the
// total is reached: in proportion to the granting processes), dropping a grantor's grants
// on an object or a receiver's is in proportion to those grants alone.
//
// Records are capped per granting process (its kernel pid, whatever tokens it presents)
// and in total, as admitShare decides; the total is shared fairly: when it is reached, the
// process holding the most gives way (its newest record is withdrawn) provided it holds at
// least two more than the grantor asking. A withdrawn grant's receiver is told the object is gone
// when it comes to acquire it (remembered for the last `total` withdrawn), rather than taken for a
// peer acquiring what it was never given. Not thread-safe: the owner guards it (the export table,
// under its lock).
class GrantIndex {
public:
    using Limits = ProcessShares::Limits;
    struct Receiver {
        uint64_t token;
        pid_t pid;
    };

    explicit GrantIndex(Limits limits) : limits_(limits) {}

    enum class Add { kGranted, kTooMany };
    // One more grant of `object` by `from` (of process `fromPid`) for `to`; the same again
    // only counts.
    Add add(uint64_t object, uint64_t from, pid_t fromPid, Receiver to);
    // Uses one grant of `object` for `to`, whoever made it: what it found (admitAcquire
    // decides what the acquire is answered).
    GrantFound take(uint64_t object, Receiver to);
    // `from` no longer holds `object`: what it granted of it goes.
    void dropGrantor(uint64_t object, uint64_t from);
    // Every grant made for `token`. (A grantor's go with each object it stops holding.)
    void dropReceiver(uint64_t token);

    size_t size() const { return records_.size(); }
    size_t ofProcess(pid_t pid) const;

private:
    struct Key {
        uint64_t object;
        uint64_t from;
        uint64_t toToken;
        pid_t toPid;
        bool operator==(const Key& o) const {
            return object == o.object && from == o.from && toToken == o.toToken && toPid == o.toPid;
        }
    };
    struct Target {  // an object for one receiver
        uint64_t object;
        uint64_t toToken;
        pid_t toPid;
        bool operator==(const Target& o) const {
            return object == o.object && toToken == o.toToken && toPid == o.toPid;
        }
    };
    struct Source {  // an object from one grantor
        uint64_t object;
        uint64_t from;
        bool operator==(const Source& o) const { return object == o.object && from == o.from; }
    };
    struct Hash {
        size_t operator()(const Key& k) const;
        size_t operator()(const Target& t) const;
        size_t operator()(const Source& s) const;
    };
    struct Record {
        uint64_t count;
        pid_t fromPid;
        std::list<Key>::iterator newest;  // its place in its process's list
    };

    void erase(const Key& key);
    // The newest record of the process holding the most goes, remembered as withdrawn.
    void withdrawFrom(pid_t pid);

    const Limits limits_;
    std::unordered_map<Key, Record, Hash> records_;
    std::unordered_map<Target, std::unordered_set<uint64_t>, Hash> grantors_;
    std::unordered_map<Source, std::unordered_set<Key, Hash>, Hash> bySource_;
    std::unordered_map<uint64_t, std::unordered_set<Key, Hash>> byReceiver_;
    // Each granting process's records, oldest first, and their counts.
    std::unordered_map<pid_t, std::list<Key>> byProcess_;
    ProcessShares shares_;
    // Grants withdrawn to make room, oldest first, at most limits_.total.
    std::unordered_map<Target, size_t, Hash> withdrawn_;
    std::deque<Target> withdrawnOrder_;
};

// Distinct (object, grantor, receiver) grants the tokens of one process may have pending
// with us together, and all processes' together (limits.h); beyond either a grant is
// answered STATUS_NO_MEMORY (with the total reached, only when no process holds two more
// than the grantor, as the one holding the most gives way).
inline constexpr size_t kMaxGrantsPerProcess = kDefaultLimits.maxGrantsPerProcess;
inline constexpr size_t kMaxGrants = kDefaultLimits.maxGrants;

}  // namespace binder_host::ipc
