// The registry of published services, by instance name: what the core's entry points
// call. The socket transport defines it (socket/service_manager.cpp, over its
// ServiceRegistry), so the core needs no transport header.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

namespace binder_host {

// Publishes a local binder under instance, replacing an earlier one of this process of
// that name (the registry holds its own strong reference). EX_ILLEGAL_ARGUMENT for a null
// or remote binder or an invalid name; EX_ILLEGAL_STATE when another live process
// publishes the name or the directory is unusable.
binder_exception_t addService(AIBinder* binder, const char* instance);
// Each returns a new strong reference, or null when nothing is published under instance.
// checkService answers at once. getService and waitForService retry whenever a service
// appears, for at most 5 s and 20 s, then give up with null; an invalid name or an
// unusable directory gives null at once.
AIBinder* checkService(const char* instance);
AIBinder* getService(const char* instance);
AIBinder* waitForService(const char* instance);

}  // namespace binder_host
