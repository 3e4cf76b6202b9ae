#include "calling_identity.h"

#include <unistd.h>

namespace binder_host {

namespace {

// Plain thread-locals: no constructor, so they cost nothing on threads that never serve
// a call. Initial-exec, so that each use, twice per served call, is a load off the thread
// pointer rather than a call into the dynamic linker.
__attribute__((tls_model("initial-exec"))) thread_local bool tHasIdentity = false;
__attribute__((tls_model("initial-exec"))) thread_local CallingIdentity tIdentity;

}  // namespace

CallingIdentity callingIdentity() {
    if (tHasIdentity) return tIdentity;
    return CallingIdentity{::getuid(), ::getpid()};
}

ScopedCallingIdentity::ScopedCallingIdentity(CallingIdentity identity)
    : hadPrevious_(tHasIdentity), previous_(tIdentity) {
    tHasIdentity = true;
    tIdentity = identity;
}

ScopedCallingIdentity::~ScopedCallingIdentity() {
    tHasIdentity = hadPrevious_;
    tIdentity = previous_;
}

}  // namespace binder_host
