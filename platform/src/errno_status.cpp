#include "errno_status.h"

#include <cerrno>

namespace binder_host {

binder_status_t statusFromErrno(int error) {
    switch (error) {
        case 0:
            return STATUS_OK;
        // The peer went away: its end of the socket is closed, or its socket file is gone
        // or refuses connections (a process killed before it could remove its files).
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
        case ECONNREFUSED:
        case ECONNABORTED:
        case ESHUTDOWN:
        case ENOENT:
            return STATUS_DEAD_OBJECT;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return STATUS_WOULD_BLOCK;
        case ETIMEDOUT:
            return STATUS_TIMED_OUT;
        case ENOMEM:
        case ENOBUFS:
        case EMFILE:
        case ENFILE:
            return STATUS_NO_MEMORY;
        case EACCES:
        case EPERM:
            return STATUS_PERMISSION_DENIED;
        case EINVAL:
        case ENAMETOOLONG:
        case EBADF:
            return STATUS_BAD_VALUE;
        case EMSGSIZE:
            return STATUS_FAILED_TRANSACTION;
        default:
            return STATUS_UNKNOWN_ERROR;
    }
}

}  // namespace binder_host
