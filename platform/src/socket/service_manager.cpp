// Services published by instance name, across processes: each published binder listens on
// a socket in the binder directory named after a hash of its instance, and a link named
// after the instance lists it (socket/transport.h). The
// registry of this process's own services lives in the transport, which answers lookups
// from other processes with it.
#include "service_manager.h"

#include "socket/transport.h"

namespace binder_host {
namespace {

// waitForService gives up after this long, getService (as on a device) after a few seconds.
constexpr int kWaitForServiceTimeoutMs = 20000;
constexpr int kGetServiceTimeoutMs = 5000;

}  // namespace

binder_exception_t addService(AIBinder* binder, const char* instance) {
    return ipc::Transport::instance().addService(binder, instance);
}

AIBinder* checkService(const char* instance) {
    return ipc::Transport::instance().checkService(instance);
}

AIBinder* getService(const char* instance) {
    return ipc::Transport::instance().waitForService(instance, kGetServiceTimeoutMs);
}

AIBinder* waitForService(const char* instance) {
    return ipc::Transport::instance().waitForService(instance, kWaitForServiceTimeoutMs);
}

}  // namespace binder_host
