/*
 * Ties the process's endpoint, peers, calls and looper together in one shared object. A lifeline
 * connection, opened by connectPeer or brought to acceptLifeline, makes a process a known peer;
 * call connections to it are opened separately and checked against that peer. peers_,
 * lifelineOrder_, connecting_ and started_ are shared between threads under mutex_, which is not
 * held while connecting or shaking hands. peerDied undoes a peer: it leaves the table, its remote
 * binders are marked dead and its exports are dropped.
 */
#include "socket/transport.h"

#include "binder.h"
#include "socket/admission.h"
#include "socket/call_connection.h"
#include "socket/call_spin.h"
#include "socket/calls.h"
#include "socket/descriptor_budget.h"
#include "socket/detached_thread.h"
#include "socket/looper.h"
#include "socket/peer.h"
#include "socket/process_shares.h"
#include "socket/serving_pool.h"
#include "trace.h"

namespace binder_host::ipc {

Transport& Transport::instance() {
    // Allocated once and not deleted, so no destructor runs at process exit while other threads
    // may still be using it.
    static Transport* transport = new Transport();
    return *transport;
}

// Later members are built from earlier ones: limits_ feeds most of them, and registry_
// dereferences looper_. Members are initialized in the order the class declares them, so that
// order has to keep limits_ and looper_ ahead of their users.
Transport::Transport()
    : limits_(kDefaultLimits),
      exports_(GrantIndex::Limits{limits_.maxGrantsPerProcess, limits_.maxGrants}),
      remotes_(static_cast<RemoteLinks&>(*this)),
      monitors_(limits_.maxTraceMonitors),
      pool_(std::make_unique<ServingPool>(
              ServingPool::Limits{limits_.maxCallConnectionsPerProcess, limits_.maxCallConnections,
                                  limits_.callConnectionDescriptorShare,
                                  limits_.defaultMaxIdleThreads},
              startDetachedThread, static_cast<CallLinks&>(*this))),
      looper_(std::make_unique<Looper>(limits_, static_cast<PeerEvents&>(*this), &monitors_)),
      registry_(endpoint_, *looper_, limits_, static_cast<RegistryLinks&>(*this)) {
    trace::configureFromEnvironment();
    trace::setMonitors(&monitors_);
    configureSpinFromEnvironment();
}

binder_status_t Transport::start() {
    if (endpoint_.directoryProblem() != nullptr) return STATUS_NO_INIT;
    // Held to the end, so a concurrent caller waits and then finds the work done. started_ is set
    // last: if publishing the socket fails, the next call goes through all the steps again.
    MutexLock lock(mutex_);
    if (started_) return STATUS_OK;
    binder_status_t status = looper_->start();
    if (status != STATUS_OK) return status;
    UniqueFd listener;
    status = registry_.publishSocket(endpoint_.fileName(), &listener);
    if (status != STATUS_OK) return status;
    looper_->addListener(std::move(listener));
    started_ = true;
    return STATUS_OK;
}

// ---- peers ----

std::shared_ptr<Peer> Transport::findPeer(uint64_t token) {
    MutexLock lock(mutex_);
    auto it = peers_.find(token);
    // A dead peer can still be in the table for a moment, because peerDied marks it before it
    // takes the lock to erase it. It counts as absent.
    if (it == peers_.end() || !it->second->alive()) return nullptr;
    return it->second;
}

// Returns the live peer for a token, or connects to its process and makes one. A token already
// held under a different pid gives STATUS_DEAD_OBJECT, and so does a failed connection or an
// answer from someone else.
binder_status_t Transport::connectPeer(uint64_t token, pid_t pid, std::shared_ptr<Peer>* peer) {
    if (token == endpoint_.token() || token == 0) return STATUS_BAD_VALUE;
    // A token known here belongs to the process that presented it first.
    const auto known = [&] {
        *peer = findPeer(token);
        if (*peer != nullptr && (*peer)->pid() != pid) peer->reset();
        return *peer != nullptr;
    };
    if (findPeer(token) != nullptr) return known() ? STATUS_OK : STATUS_DEAD_OBJECT;
    binder_status_t status = start();
    if (status != STATUS_OK) return status;
    {
        MutexLock lock(mutex_);
        while (connecting_.count(token) != 0) connected_.wait(mutex_);
        // Claims the token, so that one thread at a time connects to it while connections to other
        // tokens go ahead in parallel.
        connecting_.insert(token);
    }
    // Gives up the claim on whichever return is taken; otherwise threads waiting for this token
    // would wait forever.
    struct Connecting {
        Transport& transport;
        uint64_t token;
        ~Connecting() {
            {
                MutexLock lock(transport.mutex_);
                transport.connecting_.erase(token);
            }
            transport.connected_.notify_all();
        }
    } connecting{*this, token};
    // Asked again because the wait may have outlasted another thread's attempt. If two threads
    // want the same token, the second wakes here, finds the peer the first one made and opens no
    // second lifeline.
    if (findPeer(token) != nullptr) return known() ? STATUS_OK : STATUS_DEAD_OBJECT;
    UniqueFd socket;
    status = connectToSocketFile(endpoint_.pathOf(token, pid), ::geteuid(), &socket,
                                 limits_.connectTimeoutMs);
    if (status != STATUS_OK) return STATUS_DEAD_OBJECT;
    FrameReader reader(256);
    HelloPayload theirs;
    PeerCredentials credentials;
    status = handshake(socket.get(), endpoint_.hello(ConnectionKind::kLifeline),
                       limits_.handshakeTimeoutMs, reader, &theirs, &credentials);
    if (status != STATUS_OK) return status;
    // The handshake shows who answered; this makes sure it is the process that was asked for.
    if (theirs.token != token || theirs.pid != pid) return STATUS_DEAD_OBJECT;
    *peer = acceptLifeline(theirs, socket.get());
    if (*peer == nullptr) return STATUS_DEAD_OBJECT;
    // The looper takes the socket over only once the peer is admitted. On the earlier returns it
    // still belongs to this function and is closed there.
    looper_->addLifeline(std::move(socket), *peer);
    return STATUS_OK;
}

// Admits a lifeline and returns its peer, or nullptr when the limits refuse it. Room may be made
// by ending a peer of another lifeline holder. A further lifeline from a live peer joins the
// existing Peer object.
std::shared_ptr<Peer> Transport::acceptLifeline(const HelloPayload& hello, int fd) {
    std::shared_ptr<Peer> peer;
    std::shared_ptr<Peer> givesWay;
    {
        MutexLock lock(mutex_);
        // Counted by the kernel's pid, so fresh tokens buy a process no more; as many peers
        // as lifelines, which the total bounds.
        ProcessShares shares;
        // One share is added per lifeline, not per peer: a process with two live peers holding two
        // lifelines and one counts as three.
        for (const auto& [token, other] : peers_) {
            if (!other->alive()) continue;
            for (size_t n = other->lifelineCount(); n > 0; --n) shares.add(other->pid());
        }
        const ProcessShares::Limits limits{
                limits_.maxLifelinesPerProcess,
                withinDescriptorShare(limits_.maxLifelines, limits_.lifelineDescriptorShare)};
        const auto found = peers_.find(hello.token);
        const bool live = found != peers_.end() && found->second->alive();
        const Verdict verdict =
                admitLifeline(shares, hello.pid, live ? found->second->pid() : 0, limits);
        if (!verdict.admitted()) return nullptr;
        std::shared_ptr<Peer>& known = peers_[hello.token];
        // An entry whose peer has died is replaced by a new Peer, so nothing of the dead one
        // carries over to a process that comes back with the same token.
        if (!live) {
            known = std::make_shared<Peer>(
                    hello.token, hello.pid, endpoint_.pathOf(hello.token, hello.pid), looper_.get(),
                    PeerLimits{limits_.maxQueuedReleases, limits_.maxQueuedReleasesPerProcess});
            // Numbered when the peer is made, not at each lifeline, so opening more lifelines does
            // not make a peer newer.
            lifelineOrder_[hello.token] = ++lifelinesAccepted_;
        }
        peer = known;
        if (verdict.givesWay != 0) {
            // Its newest peer goes, every lifeline of it: that process dies to us, and may
            // come back.
            uint64_t newest = 0;
            // If the process giving way has live peers numbered 3 and 8, the one numbered 8 is
            // chosen.
            for (const auto& [token, other] : peers_) {
                if (other->pid() != verdict.givesWay || !other->alive()) continue;
                const uint64_t order = lifelineOrder_[token];
                if (order >= newest) {
                    newest = order;
                    givesWay = other;
                }
            }
            // None when its peers died since they were counted: they free their own place.
            if (givesWay != nullptr) {
                // Erased under the same lock that admitted the newcomer, so findPeer stops
                // returning it at once. peerDied locks mutex_ itself and therefore has to wait
                // until this block is left.
                peers_.erase(givesWay->token());
                lifelineOrder_.erase(givesWay->token());
            }
        }
    }
    // Ended as if it died: its sockets are shut down, and the looper closes its lifelines
    // as for any peer's end.
    if (givesWay != nullptr) peerDied(givesWay);
    peer->addLifeline(fd);
    if (trace::enabled()) trace::event("lifeline-opened", "peer=%d", static_cast<int>(hello.pid));
    return peer;
}

void Transport::peerDied(const std::shared_ptr<Peer>& peer) {
    // The first caller to mark the peer dead goes on and later ones return here, so the references
    // below are released once, however many paths report the same death.
    if (!peer->markDead()) return;
    if (trace::enabled()) trace::event("peer-died", "peer=%d", static_cast<int>(peer->pid()));
    {
        MutexLock lock(mutex_);
        auto it = peers_.find(peer->token());
        // The token may already lead to a newer Peer, put there by acceptLifeline after this one
        // was marked dead. Comparing the objects keeps that one in place.
        if (it != peers_.end() && it->second == peer) {
            peers_.erase(it);
            lifelineOrder_.erase(peer->token());
        }
    }
    for (AIBinder* binder : remotes_.aliveOwnedBy(peer->token())) {
        // Marked before the reference is dropped, since decStrong may release the last one and the
        // binder must not be touched afterwards.
        binder->asRemote()->markDead();
        binder->decStrong();
    }
    exports_.dropPeer(peer->token());
}

binder_status_t Transport::transact(SocketBinder& target, transaction_code_t code,
                                    const AParcel& request, AParcel* reply, binder_flags_t flags) {
    return transactOver(*this, target, code, request, reply, flags);
}

void Transport::serveCallConnection(UniqueFd socket, std::shared_ptr<Peer> peer,
                                    PeerCredentials credentials, const HelloPayload& ack) {
    pool_->serve(std::move(socket), std::move(peer), credentials, ack);
}

// Opens a connection for calls to a peer already known by its lifeline. The result is handed over
// after the handshake has succeeded and the identity matches; on failure the connection is
// destroyed with its socket.
binder_status_t Transport::openCallConnection(const std::shared_ptr<Peer>& peer,
                                              std::unique_ptr<CallConnection>* connection) {
    UniqueFd socket;
    if (connectToSocketFile(peer->endpointPath(), ::geteuid(), &socket, limits_.connectTimeoutMs) !=
        STATUS_OK) {
        return STATUS_DEAD_OBJECT;
    }
    PeerCredentials credentials;
    binder_status_t status = peerCredentials(socket.get(), &credentials);
    if (status != STATUS_OK) return status;
    auto fresh =
            std::make_unique<CallConnection>(callLinks(), std::move(socket), peer, credentials);
    HelloPayload theirs;
    // The handshake reads through the connection's own reader, so anything buffered there stays
    // with the connection for the calls that follow.
    status = handshake(fresh->fd(), endpoint_.hello(ConnectionKind::kCall),
                       limits_.handshakeTimeoutMs, fresh->reader(), &theirs, &credentials);
    if (status != STATUS_OK) return status;
    // Another process could be listening at that path by now, so the answer must carry the token
    // and pid of the peer the lifeline belongs to.
    if (theirs.token != peer->token() || theirs.pid != peer->pid()) return STATUS_DEAD_OBJECT;
    *connection = std::move(fresh);
    return STATUS_OK;
}

}  // namespace binder_host::ipc
