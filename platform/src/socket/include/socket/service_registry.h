// The services this process publishes by instance name, the lookup of other processes'
// services, and every file this process puts in the binder directory.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "socket/limits.h"
#include "socket/unique_fd.h"
#include "thread_annotations.h"

namespace binder_host::ipc {

class CallLinks;
class Endpoint;
class Looper;
class Peer;

// What the registry asks of the transport beyond the endpoint and the looper it is handed:
// the endpoint bound and the looper started, a peer connected, the links of its calls.
// The transport implements it. Any thread.
class RegistryLinks {
public:
    // Binds the endpoint and starts the looper once: STATUS_OK or why not.
    virtual binder_status_t start() = 0;
    // The live peer, connecting a lifeline to its endpoint when there is none.
    virtual binder_status_t connectPeer(uint64_t token, pid_t pid, std::shared_ptr<Peer>* peer) = 0;
    virtual CallLinks& callLinks() = 0;

protected:
    ~RegistryLinks() = default;
};

// Owned by the transport (Transport::registry()), never destroyed. A published binder
// listens on its own socket in the directory (`svh.<hash>`, instance_name.h), listed for
// tools by a symbolic link named after the instance; both, and the process's endpoint,
// are bound here and removed at exit (exit, a return from main, or quick_exit). Every
// method may be called from any thread.
class ServiceRegistry {
public:
    // Each outlives the registry (the transport's); a lookup's connect and its hello wait
    // at most the connectTimeoutMs and handshakeTimeoutMs of `limits`.
    ServiceRegistry(Endpoint& endpoint, Looper& looper, const Limits& limits, RegistryLinks& links)
        : endpoint_(endpoint),
          looper_(looper),
          connectTimeoutMs_(limits.connectTimeoutMs),
          handshakeTimeoutMs_(limits.handshakeTimeoutMs),
          links_(links) {}
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;

    // Publishes a local binder under instance, replacing an earlier one of this process of
    // that name; the registry holds a strong reference on it for the rest of the process.
    // EX_ILLEGAL_ARGUMENT for a null or remote binder or an invalid name; EX_ILLEGAL_STATE
    // when another live process publishes the name or the directory is unusable.
    binder_exception_t addService(AIBinder* binder, const char* instance) EXCLUDES(mutex_);
    // Why the calling thread's last addService was refused, a fixed English sentence; null
    // when it succeeded or the thread made none.
    static const char* addServiceProblem();
    // A new strong reference on the binder published under instance, by this process or
    // another; null when the name is invalid, absent, or its socket refuses connections.
    AIBinder* checkService(const char* instance);
    // Retries checkService whenever a socket appears in the directory, for at most
    // timeoutMs; null at once when the name is invalid or the directory unusable.
    AIBinder* waitForService(const char* instance, int timeoutMs);
    // A binder this process publishes: a new strong reference, or null.
    AIBinder* localService(std::string_view instance) EXCLUDES(mutex_);

    // Binds a listener at a temporary name and links it to `fileName` in the directory,
    // to be removed at exit; a live listener already there gives STATUS_ALREADY_EXISTS, a
    // stale one is replaced. The directory must have been found usable.
    binder_status_t publishSocket(const std::string& fileName, UniqueFd* listener);

private:
    // The symbolic link that lists a published service by its name (instance_name.h).
    void publishListing(const std::string& instance, const std::string& socketName);
    // A fresh temporary name in the directory, for a file made before it takes its name.
    std::string temporaryPath();

    Endpoint& endpoint_;
    Looper& looper_;
    const int connectTimeoutMs_;
    const int handshakeTimeoutMs_;
    RegistryLinks& links_;
    std::atomic<uint32_t> temporaryCounter_{0};
    Mutex mutex_;
    struct Service {
        AIBinder* binder;  // one strong reference
        int listener;      // owned by the looper
    };
    std::map<std::string, Service, std::less<>> services_ GUARDED_BY(mutex_);
};

}  // namespace binder_host::ipc
