/*
 * Keeps counted grants, each keyed by object, grantor and receiver, and indexes them by target,
 * source, receiver token and granting process. add() enters a new key in every index and erase()
 * takes it out again, so the indexes agree between calls. When admitShare asks a process to give
 * way, its newest grant is withdrawn but remembered, so that take() can tell a withdrawn grant
 * from one never made. There is no lock here; ExportTable calls in with its own mutex held.
 */
#include "socket/grant_index.h"

#include "socket/admission.h"

namespace binder_host::ipc {
namespace {

size_t mix(size_t seed, uint64_t value) {
    // boost's hash_combine, widened.
    return seed ^
           (std::hash<uint64_t>()(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

size_t GrantIndex::Hash::operator()(const Key& k) const {
    return mix(mix(mix(mix(0, k.object), k.from), k.toToken), static_cast<uint64_t>(k.toPid));
}
size_t GrantIndex::Hash::operator()(const Target& t) const {
    return mix(mix(mix(0, t.object), t.toToken), static_cast<uint64_t>(t.toPid));
}
size_t GrantIndex::Hash::operator()(const Source& s) const { return mix(mix(0, s.object), s.from); }

GrantIndex::Add GrantIndex::add(uint64_t object, uint64_t from, pid_t fromPid, Receiver to) {
    const Key key{object, from, to.token, to.pid};
    auto known = records_.find(key);
    // Repeating a grant only raises its count: three identical grants take up one share, and the
    // caps are not consulted again.
    if (known != records_.end()) {
        ++known->second.count;
        return Add::kGranted;
    }
    const Verdict verdict =
            admitShare(shares_, fromPid, ProcessShares::Limits{limits_.perProcess, limits_.total});
    if (!verdict.admitted()) return Add::kTooMany;
    if (verdict.givesWay != 0) withdrawFrom(verdict.givesWay);
    shares_.add(fromPid);
    std::list<Key>& own = byProcess_[fromPid];
    own.push_back(key);
    // The list position is stored so that erase() can unlink the key without a search; it stays
    // valid while other keys come and go.
    records_.emplace(key, Record{1, fromPid, std::prev(own.end())});
    grantors_[Target{object, to.token, to.pid}].insert(from);
    bySource_[Source{object, from}].insert(key);
    byReceiver_[to.token].insert(key);
    return Add::kGranted;
}

// Uses up one count per call, live grants before withdrawn ones. With grantors holding counts 2
// and 1 for the same target, three calls succeed, whichever grantor is picked first.
GrantFound GrantIndex::take(uint64_t object, Receiver to) {
    const Target target{object, to.token, to.pid};
    auto grantors = grantors_.find(target);
    if (grantors == grantors_.end()) {
        auto withdrawn = withdrawn_.find(target);
        if (withdrawn == withdrawn_.end()) return GrantFound::kNone;
        if (--withdrawn->second == 0) withdrawn_.erase(withdrawn);
        return GrantFound::kWithdrawn;
    }
    const Key key{object, *grantors->second.begin(), to.token, to.pid};
    Record& record = records_.at(key);
    if (--record.count == 0) erase(key);
    return GrantFound::kGranted;
}

void GrantIndex::dropGrantor(uint64_t object, uint64_t from) {
    auto source = bySource_.find(Source{object, from});
    if (source == bySource_.end()) return;
    // The set is moved out and its entry removed first, because erase() edits bySource_ and would
    // otherwise change the set being walked.
    const std::unordered_set<Key, Hash> keys = std::move(source->second);
    bySource_.erase(source);
    for (const Key& key : keys) erase(key);
}

void GrantIndex::dropReceiver(uint64_t token) {
    auto receiver = byReceiver_.find(token);
    if (receiver == byReceiver_.end()) return;
    const std::unordered_set<Key, Hash> keys = std::move(receiver->second);
    byReceiver_.erase(receiver);
    for (const Key& key : keys) erase(key);
}

size_t GrantIndex::ofProcess(pid_t pid) const { return shares_.of(pid); }

// The key must be the caller's own copy: a reference into one of the indexes would dangle once
// that element is removed below.
void GrantIndex::erase(const Key& key) {
    auto record = records_.find(key);
    if (record == records_.end()) return;
    auto process = byProcess_.find(record->second.fromPid);
    process->second.erase(record->second.newest);
    if (process->second.empty()) byProcess_.erase(process);
    shares_.remove(record->second.fromPid);
    records_.erase(record);
    const Target target{key.object, key.toToken, key.toPid};
    auto grantors = grantors_.find(target);
    grantors->second.erase(key.from);
    if (grantors->second.empty()) grantors_.erase(grantors);
    auto source = bySource_.find(Source{key.object, key.from});
    // Already gone when dropGrantor() is the caller, as the receiver's entry is under
    // dropReceiver().
    if (source != bySource_.end()) {
        source->second.erase(key);
        if (source->second.empty()) bySource_.erase(source);
    }
    auto receiver = byReceiver_.find(key.toToken);
    if (receiver != byReceiver_.end()) {
        receiver->second.erase(key);
        if (receiver->second.empty()) byReceiver_.erase(receiver);
    }
}

void GrantIndex::withdrawFrom(pid_t pid) {
    // The newest grant is last. A process with a share has a non-empty list, since shares_ and
    // byProcess_ change together.
    const Key key = byProcess_.at(pid).back();
    const Target target{key.object, key.toToken, key.toPid};
    // Carries over the unused count: a grant withdrawn with 2 left lets two later takes answer
    // kWithdrawn.
    withdrawn_[target] += records_.at(key).count;
    withdrawnOrder_.push_back(target);
    erase(key);
    // Bounds what is remembered; the oldest target is forgotten first, and a take for it then
    // finds kNone.
    while (withdrawnOrder_.size() > limits_.total) {
        withdrawn_.erase(withdrawnOrder_.front());
        withdrawnOrder_.pop_front();
    }
}

}  // namespace binder_host::ipc
