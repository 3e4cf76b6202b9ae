#include "socket/transport.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "binder.h"
#include "socket/call_connection.h"
#include "socket/looper.h"
#include "socket/peer.h"
#include "socket/runtime_directory.h"
#include "socket/serving_pool.h"
#include "socket/stale_files.h"
#include "trace.h"

namespace binder_host::ipc {
namespace {

uint64_t newToken() {
    uint64_t token = 0;
    while (token == 0) {
        if (::getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) {
            // No entropy source: the pid and the clock still make a collision unlikely.
            token = (static_cast<uint64_t>(::getpid()) << 40) ^
                    static_cast<uint64_t>(
                            std::chrono::steady_clock::now().time_since_epoch().count());
        }
    }
    return token;
}

std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

}  // namespace

binder_status_t handshake(int fd, const HelloPayload& mine, FrameReader& reader,
                          HelloPayload* theirs, PeerCredentials* credentials) {
    FrameHeader header;
    header.type = static_cast<uint16_t>(FrameType::kHello);
    header.length = sizeof mine;
    binder_status_t status = sendFrame(fd, header, &mine, sizeof mine);
    if (status != STATUS_OK) return status;
    status = waitReadable(fd, kHandshakeTimeoutMs);
    if (status != STATUS_OK) return status == STATUS_TIMED_OUT ? STATUS_DEAD_OBJECT : status;
    Frame frame;
    status = reader.readFrame(fd, &frame);
    if (status != STATUS_OK) return STATUS_DEAD_OBJECT;
    if (frame.header.type != static_cast<uint16_t>(FrameType::kHelloAck) ||
        frame.header.length != sizeof(HelloPayload) || frame.header.fdCount != 0) {
        return STATUS_DEAD_OBJECT;
    }
    std::memcpy(theirs, frame.payload, sizeof *theirs);
    if (theirs->version != kProtocolVersion || theirs->token == 0) return STATUS_DEAD_OBJECT;
    status = peerCredentials(fd, credentials);
    if (status != STATUS_OK) return status;
    return helloMatches(*theirs, *credentials) ? STATUS_OK : STATUS_DEAD_OBJECT;
}

Transport& Transport::instance() {
    static Transport* transport = new Transport();
    return *transport;
}

Transport::Transport()
    : token_(newToken()),
      pid_(::getpid()),
      directory_(chooseRuntimeDirectory(std::getenv("BINDER_HOST_DIR"),
                                        std::getenv("XDG_RUNTIME_DIR"), ::geteuid())),
      pool_(std::make_unique<ServingPool>()),
      looper_(std::make_unique<Looper>()) {
    trace::configureFromEnvironment();
}

const char* Transport::directoryProblem() {
    const char* problem = nullptr;
    {
        MutexLock lock(mutex_);
        if (directoryChecked_) return directoryProblem_;
        problem = directoryProblem_ = prepareRuntimeDirectory(directory_, ::geteuid());
        directoryChecked_ = true;
    }
    // The first process to find a killed process's files removes them, once; only files
    // proven dead go, so running beside other processes' use of the directory is safe.
    if (trace::enabled()) {
        if (problem == nullptr) {
            trace::event("directory", "path=%s usable=1", directory_.c_str());
        } else {
            trace::event("directory", "path=%s problem=\"%s\"", directory_.c_str(), problem);
        }
    }
    if (problem == nullptr) removeDeadFiles(directory_, ::geteuid(), temporaryPrefix());
    return problem;
}

binder_status_t Transport::start() {
    if (directoryProblem() != nullptr) return STATUS_NO_INIT;
    MutexLock lock(mutex_);
    return startLocked();
}

binder_status_t Transport::startLocked() {
    if (started_) return STATUS_OK;
    if (directoryProblem_ != nullptr) return STATUS_NO_INIT;
    binder_status_t status = looper_->start();
    if (status != STATUS_OK) return status;
    UniqueFd endpoint;
    const std::string name = "proc." + std::to_string(pid_) + "." + hex(token_);
    status = registry_.publishSocket(name, &endpoint);
    if (status != STATUS_OK) return status;
    looper_->addListener(std::move(endpoint));
    started_ = true;
    return STATUS_OK;
}

std::string Transport::temporaryPrefix() const { return "tmp." + hex(token_) + "."; }

HelloPayload Transport::hello(ConnectionKind kind) const {
    HelloPayload hello;
    hello.kind = static_cast<uint32_t>(kind);
    hello.token = token_;
    hello.pid = pid_;
    hello.uid = static_cast<uint32_t>(::geteuid());
    return hello;
}

std::string Transport::endpointPathOf(uint64_t token, pid_t pid) const {
    return directory_ + "/proc." + std::to_string(pid) + "." + hex(token);
}

// ---- peers ----

std::shared_ptr<Peer> Transport::findPeer(uint64_t token) {
    MutexLock lock(mutex_);
    auto it = peers_.find(token);
    if (it == peers_.end() || !it->second->alive()) return nullptr;
    return it->second;
}

binder_status_t Transport::connectPeer(uint64_t token, pid_t pid, std::shared_ptr<Peer>* peer) {
    if (token == token_ || token == 0) return STATUS_BAD_VALUE;
    // A token known here belongs to the process that presented it first.
    const auto known = [&] {
        *peer = findPeer(token);
        if (*peer != nullptr && (*peer)->pid() != pid) peer->reset();
        return *peer != nullptr;
    };
    if (findPeer(token) != nullptr) return known() ? STATUS_OK : STATUS_DEAD_OBJECT;
    binder_status_t status = start();
    if (status != STATUS_OK) return status;
    MutexLock connecting(connectMutex_);
    if (findPeer(token) != nullptr) return known() ? STATUS_OK : STATUS_DEAD_OBJECT;
    UniqueFd socket;
    status = connectToSocketFile(endpointPathOf(token, pid), ::geteuid(), &socket);
    if (status != STATUS_OK) return STATUS_DEAD_OBJECT;
    FrameReader reader(256);
    HelloPayload theirs;
    PeerCredentials credentials;
    status = handshake(socket.get(), hello(ConnectionKind::kLifeline), reader, &theirs,
                       &credentials);
    if (status != STATUS_OK) return status;
    if (theirs.token != token || theirs.pid != pid) return STATUS_DEAD_OBJECT;
    *peer = acceptLifeline(theirs, socket.get());
    if (*peer == nullptr) return STATUS_DEAD_OBJECT;
    looper_->addLifeline(std::move(socket), *peer);
    return STATUS_OK;
}

std::shared_ptr<Peer> Transport::acceptLifeline(const HelloPayload& hello, int fd) {
    std::shared_ptr<Peer> peer;
    {
        MutexLock lock(mutex_);
        std::shared_ptr<Peer>& known = peers_[hello.token];
        if (known == nullptr || !known->alive()) {
            known = std::make_shared<Peer>(hello.token, hello.pid,
                                           endpointPathOf(hello.token, hello.pid));
        } else if (known->pid() != hello.pid) {
            return nullptr;  // another process claims a token that is not its own
        }
        peer = known;
    }
    peer->addLifeline(fd);
    if (trace::enabled()) trace::event("lifeline-opened", "peer=%d", static_cast<int>(hello.pid));
    return peer;
}

void Transport::peerDied(const std::shared_ptr<Peer>& peer) {
    if (!peer->markDead()) return;
    if (trace::enabled()) trace::event("peer-died", "peer=%d", static_cast<int>(peer->pid()));
    {
        MutexLock lock(mutex_);
        auto it = peers_.find(peer->token());
        if (it != peers_.end() && it->second == peer) peers_.erase(it);
    }
    for (AIBinder* binder : remotes_.aliveOwnedBy(peer->token())) {
        binder->asRemote()->markDead();
        binder->decStrong();
    }
    exports_.dropPeer(peer->token());
}

binder_status_t Transport::openCallConnection(const std::shared_ptr<Peer>& peer,
                                              std::unique_ptr<CallConnection>* connection) {
    UniqueFd socket;
    if (connectToSocketFile(peer->endpointPath(), ::geteuid(), &socket) != STATUS_OK) {
        return STATUS_DEAD_OBJECT;
    }
    PeerCredentials credentials;
    binder_status_t status = peerCredentials(socket.get(), &credentials);
    if (status != STATUS_OK) return status;
    auto fresh = std::make_unique<CallConnection>(std::move(socket), peer, credentials);
    HelloPayload theirs;
    status = handshake(fresh->fd(), hello(ConnectionKind::kCall), fresh->reader(), &theirs,
                       &credentials);
    if (status != STATUS_OK) return status;
    if (theirs.token != peer->token() || theirs.pid != peer->pid()) return STATUS_DEAD_OBJECT;
    *connection = std::move(fresh);
    return STATUS_OK;
}

}  // namespace binder_host::ipc
