// Why a service could not be published or found, in one line for a person. On the host
// platform the reason and the binder directory come from <binder_host/service_names.h>;
// on a device, which has no such directory, only what the return value says is left.
#pragma once

#include <string>

#include <android/binder_status.h>

namespace orvek::nfc_sample {

// After AServiceManager_addService(instance) answered `code`: why it was refused.
std::string publishProblem(const std::string& instance, binder_exception_t code);

// After a lookup of `instance` found nothing within waitMs: why, as far as it can be told.
std::string lookupProblem(const std::string& instance, long waitMs);

// What a person can do about an unusable binder directory, from the platform's reason
// (ABinderHost_serviceDirectoryProblem's sentence): "chmod 700 DIR", a shorter path, ...;
// "" when there is no advice for that reason.
std::string directoryRemedy(const std::string& problem, const std::string& directory);

// The binder directory in use and, when it is unusable, why ("" on a device).
std::string directoryNote();
// True when a lookup of `instance` can never succeed in this process (an invalid name or
// an unusable directory on the host), so waiting for it is pointless.
bool lookupHopeless(const std::string& instance);

}  // namespace orvek::nfc_sample
