// Where the host platform's services are published, read the way nfcctl needs it: the
// instance names of the service sockets in the runtime directory, and the rule that says
// which names the registry accepts. Both follow the host platform's socket transport:
// directory BINDER_HOST_DIR, else $XDG_RUNTIME_DIR/orvek-binder, else
// /tmp/orvek-binder-<uid>; one socket per service, named "svc." and the instance name with
// every '/' turned into '@'.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvek::nfc_sample {

std::string runtimeDirectory();

// Whether the registry accepts `name`: 1 to 96 characters, components of letters, digits,
// '.', '_' and '-' joined by single '/', no "." or ".." component. If not, *why says so.
bool validInstanceName(const std::string& name, std::string* why);

// The instance names with a socket in the runtime directory whose service answers a
// lookup, sorted. Null with *error set when the directory cannot be read; an empty list
// when nothing is published (or the directory does not exist yet).
std::optional<std::vector<std::string>> listPublishedServices(std::string* error);

}  // namespace orvek::nfc_sample
