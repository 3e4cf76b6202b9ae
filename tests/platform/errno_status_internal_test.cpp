// The platform's one errno translation.
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "errno_status.h"

namespace binder_host {
namespace {

TEST(StatusFromErrno, MapsEachErrnoToItsStatus) {
    // One errno value and the status it must become.
    struct Row {
        int error;
        binder_status_t status;
    };
    // EAGAIN and EWOULDBLOCK may be the same number, as on Linux, but POSIX lets them differ, so
    // both have a row. ENOENT belongs with the lost connections: it too reads as a dead object.
    // Zero is success and must not fall through to the unknown error, as EIO does.
    constexpr Row kRows[] = {
            {0, STATUS_OK},
            {EPIPE, STATUS_DEAD_OBJECT},
            {ECONNRESET, STATUS_DEAD_OBJECT},
            {ENOTCONN, STATUS_DEAD_OBJECT},
            {ECONNREFUSED, STATUS_DEAD_OBJECT},
            {ECONNABORTED, STATUS_DEAD_OBJECT},
            {ESHUTDOWN, STATUS_DEAD_OBJECT},
            {ENOENT, STATUS_DEAD_OBJECT},
            {EAGAIN, STATUS_WOULD_BLOCK},
            {EWOULDBLOCK, STATUS_WOULD_BLOCK},
            {ETIMEDOUT, STATUS_TIMED_OUT},
            {ENOMEM, STATUS_NO_MEMORY},
            {ENOBUFS, STATUS_NO_MEMORY},
            {EMFILE, STATUS_NO_MEMORY},
            {ENFILE, STATUS_NO_MEMORY},
            {EACCES, STATUS_PERMISSION_DENIED},
            {EPERM, STATUS_PERMISSION_DENIED},
            {EINVAL, STATUS_BAD_VALUE},
            {ENAMETOOLONG, STATUS_BAD_VALUE},
            {EMSGSIZE, STATUS_FAILED_TRANSACTION},
            {EIO, STATUS_UNKNOWN_ERROR},
            {EBADF, STATUS_BAD_VALUE},
    };
    for (const Row& row : kRows) {
        // The system's text for the errno names the failing row in the test output.
        SCOPED_TRACE(std::strerror(row.error));
        EXPECT_EQ(statusFromErrno(row.error), row.status);
    }
}

}  // namespace
}  // namespace binder_host
