// Services published by instance name, across processes: the socket transport's service
// registry (socket/service_registry.h), with the waits' limits of the binder C API.
#include "service_manager.h"

#include "socket/service_registry.h"
#include "socket/transport.h"

namespace binder_host {

binder_exception_t addService(AIBinder* binder, const char* instance) {
    return ipc::Transport::instance().registry().addService(binder, instance);
}

AIBinder* checkService(const char* instance) {
    return ipc::Transport::instance().registry().checkService(instance);
}

AIBinder* getService(const char* instance) {
    return ipc::Transport::instance().registry().waitForService(
            instance, ipc::Transport::instance().limits().getServiceTimeoutMs);
}

AIBinder* waitForService(const char* instance) {
    return ipc::Transport::instance().registry().waitForService(
            instance, ipc::Transport::instance().limits().waitForServiceTimeoutMs);
}

}  // namespace binder_host
