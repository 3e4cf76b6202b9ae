// The host-only helpers of <binder_host/service_names.h>. They are not binder C API
// functions, so they are neither counted nor open to failure injection.
#include <binder_host/service_names.h>

#include <unistd.h>

#include <cstring>

#include "binder.h"
#include "socket/peer.h"
#include "socket/socket_binder.h"

#include "socket/instance_name.h"
#include "socket/service_registry.h"
#include "socket/transport.h"

using binder_host::ipc::Transport;

#define BINDER_HOST_HELPER extern "C" __attribute__((visibility("default")))

BINDER_HOST_HELPER const char* ABinderHost_instanceNameProblem(const char* instance) {
    return binder_host::ipc::instanceNameProblem(instance);
}

BINDER_HOST_HELPER const char* ABinderHost_serviceDirectory(void) {
    return Transport::instance().endpoint().directory().c_str();
}

// Null when the directory can be used; otherwise the text that addService gives as its reason once
// its arguments have passed.
BINDER_HOST_HELPER const char* ABinderHost_serviceDirectoryProblem(void) {
    return Transport::instance().endpoint().directoryProblem();
}

// The reason is kept per thread, so it must be asked for on the thread whose addService failed,
// before that thread publishes again: a success resets it to null.
BINDER_HOST_HELPER const char* ABinderHost_addServiceProblem(void) {
    return binder_host::ipc::ServiceRegistry::addServiceProblem();
}

BINDER_HOST_HELPER int ABinderHost_ownerPid(const AIBinder* binder) {
    if (binder == nullptr) return -1;
    if (!binder->isRemote()) return static_cast<int>(::getpid());
    // A remote binder of some other kind has no peer to ask, so the cast yields null and the
    // result is -1, as for a null binder.
    const auto* socketBinder = dynamic_cast<const binder_host::ipc::SocketBinder*>(
            const_cast<AIBinder*>(binder)->asRemote());
    return socketBinder == nullptr ? -1 : static_cast<int>(socketBinder->owner()->pid());
}

BINDER_HOST_HELPER binder_status_t ABinderHost_disconnectOwner(AIBinder* binder) {
    if (binder == nullptr || !binder->isRemote()) return STATUS_INVALID_OPERATION;
    auto* socketBinder = dynamic_cast<binder_host::ipc::SocketBinder*>(binder->asRemote());
    if (socketBinder == nullptr) return STATUS_INVALID_OPERATION;
    const std::shared_ptr<binder_host::ipc::Peer>& owner = socketBinder->owner();
    if (!owner->alive()) return STATUS_DEAD_OBJECT;
    Transport::instance().peerDied(owner);
    return STATUS_OK;
}

BINDER_HOST_HELPER bool ABinderHost_instanceFromSocketName(const char* fileName, char* buffer,
                                                           size_t size) {
    if (fileName == nullptr) return false;
    const auto instance = binder_host::ipc::instanceFromListingName(fileName);
    // The size must also cover the terminating null: a 7-character name needs 8 bytes, and with 7
    // the call returns false, leaving the buffer untouched.
    if (!instance || buffer == nullptr || instance->size() >= size) return false;
    std::memcpy(buffer, instance->c_str(), instance->size() + 1);
    return true;
}
