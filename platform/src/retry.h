// The platform's one EINTR loop around system calls.
#pragma once

#include <cerrno>

namespace binder_host {

// Repeats `call` while it fails with EINTR: a signal handler elsewhere in the process must
// not turn into a failed transaction. Never use it for close(): Linux releases the
// descriptor even when close() reports EINTR, so a second close() could close a descriptor
// that another thread has just been given.
template <typename Call>
auto retryOnEintr(Call&& call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

}  // namespace binder_host
