// The one translation of errno values into binder status codes, for every system call of
// the platform (the transport's sockets and files, the duplication of descriptors).
#pragma once

#include <android/binder_status.h>

namespace binder_host {

// Every failed system call reports through here, so that a dead peer reads the same
// (STATUS_DEAD_OBJECT) whichever call noticed it first, and a descriptor that is not open
// reads as a bad argument (STATUS_BAD_VALUE) wherever it is met.
binder_status_t statusFromErrno(int error);

}  // namespace binder_host
