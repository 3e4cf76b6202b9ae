// The one translation of errno values met by the socket transport into binder status codes.
#pragma once

#include <android/binder_status.h>

namespace binder_host::ipc {

// Every system call of the transport reports failure through here, so that a dead peer
// reads the same (STATUS_DEAD_OBJECT) whichever call noticed it first.
binder_status_t statusFromErrno(int error);

}  // namespace binder_host::ipc
