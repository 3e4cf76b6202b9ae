#include "socket/transport.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "binder.h"
#include "errno_status.h"
#include "retry.h"
#include "socket/call_connection.h"
#include "socket/calls.h"
#include "socket/instance_name.h"
#include "socket/looper.h"
#include "socket/peer.h"
#include "socket/runtime_directory.h"
#include "socket/serving_pool.h"
#include "socket/socket_binder.h"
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

// The files this process made in the directory, removed at exit. Never destroyed, so
// the exit handler can run after static destructors.
Mutex gFilesMutex;
std::vector<std::string>* gFiles GUARDED_BY(gFilesMutex) = nullptr;

void removeAtExit(const std::string& path) {
    MutexLock lock(gFilesMutex);
    if (gFiles == nullptr) gFiles = new std::vector<std::string>;
    gFiles->push_back(path);
}

// Sends this process's hello on a fresh connection and reads the answer, waiting at most
// kHandshakeTimeoutMs for it. The answer's pid and uid must be the kernel's view of the
// listening process, which *credentials receives.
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

}  // namespace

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
    if (problem == nullptr) removeDeadFiles(directory_, ::geteuid(), "tmp." + hex(token_) + ".");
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
    status = publishSocket(name, &endpoint);
    if (status != STATUS_OK) return status;
    looper_->addListener(std::move(endpoint));
    // Both ways out of a process that keeps its statics alive for threads still running:
    // exit (a return from main) and quick_exit (a service stopping on a signal).
    std::atexit(removeFilesAtExit);
    std::at_quick_exit(removeFilesAtExit);
    started_ = true;
    return STATUS_OK;
}

binder_status_t Transport::publishSocket(const std::string& fileName, UniqueFd* listener) {
    // Bound and listening under a temporary name first, so the final name never refers
    // to a socket that refuses connections (a sign of a dead owner) while it starts.
    const std::string temporary =
            directory_ + "/tmp." + hex(token_) + "." + std::to_string(temporaryCounter_++);
    const std::string path = directory_ + "/" + fileName;
    UniqueFd socket;
    binder_status_t status = listenAt(temporary, &socket);
    if (status != STATUS_OK) return status;
    if (::link(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        UniqueFd probe;
        if (error != EEXIST) {
            status = statusFromErrno(error);
        } else if (connectToSocketFile(path, ::geteuid(), &probe) == STATUS_OK) {
            status = STATUS_ALREADY_EXISTS;
        } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
            // The old socket refuses connections (its process is gone), or the entry is no
            // socket of ours (a symbolic link is never probed through): it is replaced.
            status = statusFromErrno(errno);
        } else if (trace::enabled()) {
            trace::event("replaced-dead", "file=%s", fileName.c_str());
        }
    }
    ::unlink(temporary.c_str());
    if (status != STATUS_OK) return status;
    removeAtExit(path);
    *listener = std::move(socket);
    return STATUS_OK;
}

void Transport::publishListing(const std::string& instance, const std::string& socketName) {
    // Made beside the socket and renamed over an old entry, so a listing never points
    // nowhere while it is replaced. Only tools read it: lookups go to the socket itself.
    const std::string temporary =
            directory_ + "/tmp." + hex(token_) + "." + std::to_string(temporaryCounter_++);
    const std::string path = directory_ + "/" + serviceListingName(instance);
    if (::symlink(socketName.c_str(), temporary.c_str()) != 0) return;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return;
    }
    removeAtExit(path);
}

void Transport::removeFilesAtExit() {
    MutexLock lock(gFilesMutex);
    if (gFiles == nullptr) return;
    for (const std::string& path : *gFiles) ::unlink(path.c_str());
    gFiles->clear();
}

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

// ---- services ----

namespace {

// Why this thread's last addService was refused; null after one that succeeded.
thread_local const char* tAddServiceProblem = nullptr;

binder_exception_t refuseService(binder_exception_t code, const char* why, const char* instance) {
    tAddServiceProblem = why;
    if (trace::enabled()) {
        // An invalid name could hold spaces or line breaks: it is never written.
        trace::event("publish-refused", "instance=%s reason=\"%s\"",
                     instanceNameProblem(instance) == nullptr ? instance : "-", why);
    }
    return code;
}

}  // namespace

const char* Transport::addServiceProblem() { return tAddServiceProblem; }

binder_exception_t Transport::addService(AIBinder* binder, const char* instance) {
    if (binder == nullptr)
        return refuseService(EX_ILLEGAL_ARGUMENT, "the binder is null", instance);
    if (binder->isRemote()) {
        return refuseService(EX_ILLEGAL_ARGUMENT,
                             "the binder belongs to another process (only a local binder can be "
                             "published)",
                             instance);
    }
    if (const char* problem = instanceNameProblem(instance)) {
        return refuseService(EX_ILLEGAL_ARGUMENT, problem, instance);
    }
    const std::string fileName = serviceSocketName(instance);
    if (const char* problem = directoryProblem())
        return refuseService(EX_ILLEGAL_STATE, problem, instance);
    AIBinder* replaced = nullptr;
    {
        MutexLock lock(mutex_);
        if (startLocked() != STATUS_OK) {
            return refuseService(EX_ILLEGAL_STATE,
                                 "this process's endpoint cannot be made in the binder directory",
                                 instance);
        }
        binder->incStrong();
        auto known = services_.find(std::string_view(instance));
        if (known != services_.end()) {
            // Published again by this process: the new binder takes the name, as on a device.
            replaced = known->second.binder;
            known->second.binder = binder;
        } else {
            UniqueFd listener;
            const binder_status_t status = publishSocket(fileName, &listener);
            if (status != STATUS_OK) {
                binder->decStrong();
                return refuseService(EX_ILLEGAL_STATE,
                                     status == STATUS_ALREADY_EXISTS
                                             ? "another live process publishes this name"
                                             : "the service's socket cannot be made in the "
                                               "binder directory",
                                     instance);
            }
            publishListing(instance, fileName);
            services_.emplace(instance, Service{binder, listener.get()});
            looper_->addListener(std::move(listener));
        }
    }
    if (replaced != nullptr) replaced->decStrong();
    tAddServiceProblem = nullptr;
    if (trace::enabled()) {
        trace::event("published", "instance=%s file=%s", instance, fileName.c_str());
    }
    return EX_NONE;
}

AIBinder* Transport::localService(std::string_view instance) {
    MutexLock lock(mutex_);
    auto it = services_.find(instance);
    if (it == services_.end()) return nullptr;
    it->second.binder->incStrong();
    return it->second.binder;
}

AIBinder* Transport::checkService(const char* instance) {
    if (instanceNameProblem(instance) != nullptr) return nullptr;
    if (AIBinder* local = localService(instance)) return local;
    const std::string fileName = serviceSocketName(instance);
    if (directoryProblem() != nullptr) return nullptr;
    UniqueFd socket;
    // Absent, left behind by a process that died, or no socket of ours (a symbolic link is
    // refused, never followed): nothing here serves it.
    if (connectToSocketFile(directory_ + "/" + fileName, ::geteuid(), &socket) != STATUS_OK) {
        return nullptr;
    }
    FrameReader reader(256);
    HelloPayload owner;
    PeerCredentials credentials;
    if (handshake(socket.get(), hello(ConnectionKind::kLookup), reader, &owner, &credentials) !=
        STATUS_OK) {
        return nullptr;
    }
    socket.reset();
    if (owner.token == token_) return owner.pid == pid_ ? localService(instance) : nullptr;
    std::shared_ptr<Peer> peer;
    if (connectPeer(owner.token, owner.pid, &peer) != STATUS_OK) return nullptr;
    AIBinder* binder = nullptr;
    if (getServiceFrom(peer, instance, &binder) != STATUS_OK) return nullptr;
    return binder;
}

AIBinder* Transport::waitForService(const char* instance, int timeoutMs) {
    // Neither can change while the process runs, so waiting could never succeed.
    if (instanceNameProblem(instance) != nullptr || directoryProblem() != nullptr) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Watching starts before the first look, so a service that appears in between is seen.
    UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.valid() &&
        ::inotify_add_watch(watch.get(), directory_.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        watch.reset();
    }
    while (true) {
        if (AIBinder* binder = checkService(instance)) return binder;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
        if (left <= 0) return nullptr;
        // Without a watch (no inotify), look again every 50 ms.
        const int wait = static_cast<int>(watch.valid() ? left : std::min<int64_t>(left, 50));
        if (watch.valid()) {
            pollfd entry{watch.get(), POLLIN, 0};
            if (retryOnEintr([&] { return ::poll(&entry, 1, wait); }) > 0) {
                alignas(inotify_event) char events[4096];
                while (::read(watch.get(), events, sizeof events) > 0) {
                }
            }
        } else {
            ::poll(nullptr, 0, wait);
        }
    }
}

}  // namespace binder_host::ipc
