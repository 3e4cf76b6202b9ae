// Services published within this process. The registry holds each published binder for
// the rest of the process's life, as a service manager would.
#include "service_manager.h"

#include <condition_variable>
#include <map>
#include <string>

#include "binder.h"
#include "thread_annotations.h"

namespace binder_host {

namespace {

// Any thread may publish or look up. Never destroyed: published binders stay reachable
// until the process ends and their onDestroy never runs at exit.
class ServiceRegistry {
public:
    void add(AIBinder* binder, const char* instance) EXCLUDES(mutex_) {
        binder->incStrong();
        AIBinder* previous = nullptr;
        {
            MutexLock lock(mutex_);
            AIBinder*& slot = services_[instance];
            previous = slot;
            slot = binder;
        }
        published_.notify_all();
        // Outside the lock: the old binder's onDestroy may look services up.
        if (previous != nullptr) previous->decStrong();
    }

    AIBinder* find(const char* instance) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return findLocked(instance);
    }

    AIBinder* wait(const char* instance) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        AIBinder* binder = nullptr;
        while ((binder = findLocked(instance)) == nullptr) published_.wait(mutex_);
        return binder;
    }

private:
    AIBinder* findLocked(const char* instance) REQUIRES(mutex_) {
        auto it = services_.find(instance);
        if (it == services_.end()) return nullptr;
        it->second->incStrong();
        return it->second;
    }

    Mutex mutex_;
    std::condition_variable_any published_;
    std::map<std::string, AIBinder*, std::less<>> services_ GUARDED_BY(mutex_);
};

ServiceRegistry& serviceRegistry() {
    static ServiceRegistry* const registry = new ServiceRegistry;
    return *registry;
}

}  // namespace

binder_exception_t addService(AIBinder* binder, const char* instance) {
    if (binder == nullptr || instance == nullptr) return EX_ILLEGAL_ARGUMENT;
    serviceRegistry().add(binder, instance);
    return EX_NONE;
}

AIBinder* checkService(const char* instance) {
    if (instance == nullptr) return nullptr;
    return serviceRegistry().find(instance);
}

AIBinder* getService(const char* instance) { return checkService(instance); }

AIBinder* waitForService(const char* instance) {
    if (instance == nullptr) return nullptr;
    return serviceRegistry().wait(instance);
}

}  // namespace binder_host
