// What one thread of this process knows about its calls to other processes.
#pragma once

#include <memory>
#include <vector>

#include <android/binder_status.h>

namespace binder_host::ipc {

class CallConnection;
class CallLinks;
class Peer;

// Thread-local: this thread's own call connections (one per peer, used by no other
// thread, closed when the thread ends) and the stack of conversations it is serving. A
// call to a peer that this thread is serving goes back on the connection the peer is
// waiting on, so the peer's waiting thread serves it: no other thread is needed and
// nested calls cannot deadlock.
class ThreadState {
public:
    static ThreadState& current();

    ThreadState() = default;
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;
    ~ThreadState();

    // The connection a call to `peer` takes from this thread; opened through `links` when
    // needed.
    binder_status_t connectionTo(CallLinks& links, const std::shared_ptr<Peer>& peer,
                                 CallConnection** connection);
    // Drops this thread's own connection to a peer that turned out dead or broken.
    void discard(CallConnection* connection);
    // Whether `connection` is one this thread opened (not one a peer is waiting on).
    bool owns(const CallConnection* connection) const;

    // Marks the length of serving a two-way request that arrived on `connection`.
    class Conversation {
    public:
        Conversation(ThreadState& state, CallConnection* connection) : state_(state) {
            state_.conversations_.push_back(connection);
        }
        ~Conversation() { state_.conversations_.pop_back(); }
        Conversation(const Conversation&) = delete;
        Conversation& operator=(const Conversation&) = delete;

    private:
        ThreadState& state_;
    };

    // Marks the length of a call this thread makes on `connection`: a call it makes
    // meanwhile to another peer (a grant, an acquire) must not close it, even when its
    // peer died. At the end of the outermost call on it, the connection gives back its
    // large buffers (CallConnection::shed), since it may stay idle for long.
    void beginCall(CallConnection* connection) { calling_.push_back(connection); }
    void endCall();

private:
    // Every level further out on this thread that still reads or writes a connection has
    // it on one of these stacks (a nested request arrived on it, or a call on it is under
    // way), so such connections are never closed under it.
    bool inUse(const CallConnection* connection) const;

    std::vector<CallConnection*> conversations_;  // innermost last
    std::vector<CallConnection*> calling_;        // innermost last
    std::vector<std::unique_ptr<CallConnection>> own_;
};

}  // namespace binder_host::ipc
