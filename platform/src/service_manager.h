// The registry of published services, by instance name.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

namespace binder_host {

// Publishes binder under instance, replacing an earlier one of that name (the registry
// holds its own strong reference). EX_ILLEGAL_ARGUMENT for a null binder or name.
binder_exception_t addService(AIBinder* binder, const char* instance);
// Each returns a new strong reference, or null when nothing is published under instance.
AIBinder* checkService(const char* instance);
AIBinder* getService(const char* instance);
// Blocks until instance is published.
AIBinder* waitForService(const char* instance);

}  // namespace binder_host
