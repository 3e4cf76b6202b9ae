// The host-only helpers of <binder_host/call_spin.h>. They are not binder C API functions,
// so they are neither counted nor open to failure injection.
#include <binder_host/call_spin.h>

#include "socket/call_spin.h"

#define BINDER_HOST_HELPER extern "C" __attribute__((visibility("default")))

BINDER_HOST_HELPER uint32_t ABinderHost_spinCeilingUs(void) {
    binder_host::ipc::configureSpinFromEnvironment();
    return binder_host::ipc::spinCeilingUs();
}

BINDER_HOST_HELPER void ABinderHost_setSpinCeilingUs(uint32_t microseconds) {
    binder_host::ipc::setSpinCeilingUs(microseconds);
}
