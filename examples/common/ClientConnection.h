// Ending a client's connection from the service's side, so that a call the client never
// answers returns. Only the host platform can (<binder_host/service_names.h>); on a device
// nothing happens and the call keeps its thread until the client answers or dies.
#pragma once

#include <android/binder_ibinder.h>

namespace orvek::nfc_sample {

// Ends this process's connections with the process owning `binder`, as its death would:
// calls in progress to it return STATUS_DEAD_OBJECT and its binders here die. True if they
// were ended; false on a device, for a binder of this process, or one already dead.
bool endClientConnection(AIBinder* binder);

}  // namespace orvek::nfc_sample
