#include "socket/service_registry.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "binder.h"
#include "errno_status.h"
#include "retry.h"
#include "socket/calls.h"
#include "socket/endpoint.h"
#include "socket/frame_reader.h"
#include "socket/instance_name.h"
#include "socket/looper.h"
#include "socket/peer.h"
#include "socket/socket_io.h"
#include "trace.h"

namespace binder_host::ipc {
namespace {

// The files this process made in the directory, removed at exit. Never destroyed, so
// the exit handler can run after static destructors.
Mutex gFilesMutex;
std::vector<std::string>* gFiles GUARDED_BY(gFilesMutex) = nullptr;

void removeFilesAtExit() {
    MutexLock lock(gFilesMutex);
    if (gFiles == nullptr) return;
    for (const std::string& path : *gFiles) ::unlink(path.c_str());
    gFiles->clear();
}

void removeAtExit(const std::string& path) {
    MutexLock lock(gFilesMutex);
    if (gFiles == nullptr) {
        gFiles = new std::vector<std::string>;
        // Both ways out of a process that keeps its statics alive for threads still
        // running: exit (a return from main) and quick_exit (a service stopping on a signal).
        std::atexit(removeFilesAtExit);
        std::at_quick_exit(removeFilesAtExit);
    }
    gFiles->push_back(path);
}

}  // namespace

binder_status_t ServiceRegistry::publishSocket(const std::string& fileName, UniqueFd* listener) {
    // Bound and listening under a temporary name first, so the final name never refers
    // to a socket that refuses connections (a sign of a dead owner) while it starts.
    const std::string temporary = temporaryPath();
    const std::string path = endpoint_.directory() + "/" + fileName;
    UniqueFd socket;
    binder_status_t status = listenAt(temporary, &socket);
    if (status != STATUS_OK) return status;
    if (::link(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        if (error != EEXIST) {
            status = statusFromErrno(error);
        } else if (listensAt(path, ::geteuid())) {
            // Asked without waiting: this runs under the registry's lock.
            status = STATUS_ALREADY_EXISTS;
        } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
            // The old socket refuses connections (its process is gone), or the entry is no
            // socket of ours (a symbolic link is never probed through): it is replaced.
            status = statusFromErrno(errno);
        } else if (trace::enabled()) {
            trace::event("replaced-dead", "file=%s", trace::value(fileName).c_str());
        }
    }
    ::unlink(temporary.c_str());
    if (status != STATUS_OK) return status;
    removeAtExit(path);
    *listener = std::move(socket);
    return STATUS_OK;
}

void ServiceRegistry::publishListing(const std::string& instance, const std::string& socketName) {
    // Made beside the socket and renamed over an old entry, so a listing never points
    // nowhere while it is replaced. Only tools read it: lookups go to the socket itself.
    const std::string temporary = temporaryPath();
    const std::string path = endpoint_.directory() + "/" + serviceListingName(instance);
    if (::symlink(socketName.c_str(), temporary.c_str()) != 0) return;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return;
    }
    removeAtExit(path);
}

std::string ServiceRegistry::temporaryPath() {
    return endpoint_.directory() + "/" + endpoint_.temporaryPrefix() +
           std::to_string(temporaryCounter_++);
}

namespace {

// Why this thread's last addService was refused; null after one that succeeded.
thread_local const char* tAddServiceProblem = nullptr;

binder_exception_t refuseService(binder_exception_t code, const char* why, const char* instance) {
    tAddServiceProblem = why;
    if (trace::enabled()) {
        // An invalid name could hold spaces or line breaks: it is written escaped.
        trace::event("publish-refused", "instance=%s reason=%s",
                     instance != nullptr ? trace::value(instance).c_str() : "-",
                     trace::value(why).c_str());
    }
    return code;
}

}  // namespace

const char* ServiceRegistry::addServiceProblem() { return tAddServiceProblem; }

binder_exception_t ServiceRegistry::addService(AIBinder* binder, const char* instance) {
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
    if (const char* problem = endpoint_.directoryProblem())
        return refuseService(EX_ILLEGAL_STATE, problem, instance);
    // The endpoint first: a peer that finds the service connects back to it.
    if (links_.start() != STATUS_OK) {
        return refuseService(EX_ILLEGAL_STATE,
                             "this process's endpoint cannot be made in the binder directory",
                             instance);
    }
    AIBinder* replaced = nullptr;
    {
        MutexLock lock(mutex_);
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
            looper_.addListener(std::move(listener));
        }
    }
    if (replaced != nullptr) replaced->decStrong();
    tAddServiceProblem = nullptr;
    if (trace::enabled()) {
        trace::event("published", "instance=%s file=%s", trace::value(instance).c_str(),
                     trace::value(fileName).c_str());
    }
    return EX_NONE;
}

AIBinder* ServiceRegistry::localService(std::string_view instance) {
    MutexLock lock(mutex_);
    auto it = services_.find(instance);
    if (it == services_.end()) return nullptr;
    it->second.binder->incStrong();
    return it->second.binder;
}

AIBinder* ServiceRegistry::checkService(const char* instance) {
    if (instanceNameProblem(instance) != nullptr) return nullptr;
    if (AIBinder* local = localService(instance)) return local;
    const std::string fileName = serviceSocketName(instance);
    if (endpoint_.directoryProblem() != nullptr) return nullptr;
    UniqueFd socket;
    // Absent, left behind by a process that died, or no socket of ours (a symbolic link is
    // refused, never followed): nothing here serves it.
    if (connectToSocketFile(endpoint_.directory() + "/" + fileName, ::geteuid(), &socket,
                            connectTimeoutMs_) != STATUS_OK) {
        return nullptr;
    }
    FrameReader reader(256);
    HelloPayload owner;
    PeerCredentials credentials;
    if (handshake(socket.get(), endpoint_.hello(ConnectionKind::kLookup), handshakeTimeoutMs_,
                  reader, &owner, &credentials) != STATUS_OK) {
        return nullptr;
    }
    socket.reset();
    if (owner.token == endpoint_.token()) {
        return owner.pid == endpoint_.pid() ? localService(instance) : nullptr;
    }
    std::shared_ptr<Peer> peer;
    if (links_.connectPeer(owner.token, owner.pid, &peer) != STATUS_OK) return nullptr;
    AIBinder* binder = nullptr;
    if (getServiceFrom(links_.callLinks(), peer, instance, &binder) != STATUS_OK) return nullptr;
    return binder;
}

AIBinder* ServiceRegistry::waitForService(const char* instance, int timeoutMs) {
    // Neither can change while the process runs, so waiting could never succeed.
    if (instanceNameProblem(instance) != nullptr || endpoint_.directoryProblem() != nullptr) {
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Watching starts before the first look, so a service that appears in between is seen.
    UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.valid() && ::inotify_add_watch(watch.get(), endpoint_.directory().c_str(),
                                             IN_CREATE | IN_MOVED_TO) < 0) {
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
