// The caller of the transaction the current thread is serving.
#pragma once

#include <sys/types.h>

namespace binder_host {

struct CallingIdentity {
    uid_t uid;
    pid_t pid;
};

// The identity set by the innermost ScopedCallingIdentity on this thread, or this
// process's own outside any dispatch.
CallingIdentity callingIdentity();

// Sets this thread's calling identity for the length of a dispatch and restores the
// previous one (nested dispatches included) when it goes. Keep to the creating thread.
class ScopedCallingIdentity {
public:
    explicit ScopedCallingIdentity(CallingIdentity identity);
    ~ScopedCallingIdentity();
    ScopedCallingIdentity(const ScopedCallingIdentity&) = delete;
    ScopedCallingIdentity& operator=(const ScopedCallingIdentity&) = delete;

private:
    bool hadPrevious_;
    CallingIdentity previous_;
};

}  // namespace binder_host
