// Where the host platform's services are published, read through the platform's host-only
// helpers (<binder_host/service_names.h>): the instance names of the service sockets in
// the binder directory, and whether the registry accepts a name.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvek::nfc_sample {

// Whether the registry accepts `name`; if not, *why says so.
bool validInstanceName(const std::string& name, std::string* why);

// The instance names listed in the binder directory, sorted; those of processes that died
// are removed by the platform before (a stopped service stays listed). Null with *error
// set when the directory is unusable or cannot be read.
std::optional<std::vector<std::string>> listPublishedServices(std::string* error);

}  // namespace orvek::nfc_sample
