#include "ClientConnection.h"

#if __has_include(<binder_host/service_names.h>)
#include <binder_host/service_names.h>
#define ORVEK_HOST_PLATFORM 1
#endif

namespace orvek::nfc_sample {

bool endClientConnection(AIBinder* binder) {
#ifdef ORVEK_HOST_PLATFORM
    return ABinderHost_disconnectOwner(binder) == STATUS_OK;
#else
    (void)binder;
    return false;
#endif
}

}  // namespace orvek::nfc_sample
