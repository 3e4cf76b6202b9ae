#include "socket/thread_state.h"

#include <algorithm>

#include "socket/call_connection.h"
#include "socket/call_links.h"
#include "socket/peer.h"

namespace binder_host::ipc {

ThreadState& ThreadState::current() {
    // Initial-exec: a use is a load off the thread pointer, not a call into the dynamic
    // linker, on a path every call takes.
    __attribute__((tls_model("initial-exec"))) static thread_local ThreadState state;
    return state;
}

ThreadState::~ThreadState() = default;

binder_status_t ThreadState::connectionTo(CallLinks& links, const std::shared_ptr<Peer>& peer,
                                          CallConnection** connection) {
    for (auto it = conversations_.rbegin(); it != conversations_.rend(); ++it) {
        if ((*it)->peer() == peer) {
            *connection = *it;
            return STATUS_OK;
        }
    }
    for (const auto& own : own_) {
        if (own->peer() == peer) {
            *connection = own.get();
            return STATUS_OK;
        }
    }
    if (!peer->alive()) return STATUS_DEAD_OBJECT;
    // Connections to peers that died since are closed before a new one is added.
    own_.erase(std::remove_if(
                       own_.begin(), own_.end(),
                       [&](const auto& own) { return !own->peer()->alive() && !inUse(own.get()); }),
               own_.end());
    std::unique_ptr<CallConnection> fresh;
    binder_status_t status = links.openCallConnection(peer, &fresh);
    if (status != STATUS_OK) return status;
    own_.push_back(std::move(fresh));
    *connection = own_.back().get();
    return STATUS_OK;
}

bool ThreadState::inUse(const CallConnection* connection) const {
    return std::find(conversations_.begin(), conversations_.end(), connection) !=
                   conversations_.end() ||
           std::find(calling_.begin(), calling_.end(), connection) != calling_.end();
}

bool ThreadState::owns(const CallConnection* connection) const {
    return std::any_of(own_.begin(), own_.end(),
                       [&](const auto& own) { return own.get() == connection; });
}

void ThreadState::discard(CallConnection* connection) {
    // A level further out on this thread's stack is still reading it; that level
    // discards it when its own read fails.
    if (inUse(connection)) return;
    own_.erase(std::remove_if(own_.begin(), own_.end(),
                              [&](const auto& own) { return own.get() == connection; }),
               own_.end());
}

void ThreadState::endCall() {
    CallConnection* connection = calling_.back();
    calling_.pop_back();
    if (!inUse(connection)) connection->shed();
}

}  // namespace binder_host::ipc
