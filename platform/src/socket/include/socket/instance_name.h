// Service instance names and the file names they map to.
//
// A name is one or more components of [A-Za-z0-9._-] joined by single '/', no component
// "." or "..", at most kMaxInstanceNameLength characters. A published service has two
// entries in the directory:
//   - its socket, kServiceSocketPrefix and a 64-bit hash of the name in hex: short, so that
//     its path fits a socket address whatever the name's length;
//   - its listing entry, a symbolic link to the socket named kServiceListingPrefix and the
//     name with every '/' turned into '@' (a character no name may hold), so the mapping
//     is reversible and a tool can list services from the directory.
// Process endpoints and temporary names use other prefixes, so no service name can
// collide with them, and no name can leave the directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "socket/limits.h"

namespace binder_host::ipc {

// Fixed at compile time (limits.h): a name one process publishes must be valid for every
// process that looks it up, and the file names it maps to must fit whatever the process.
inline constexpr std::size_t kMaxInstanceNameLength = kDefaultLimits.maxInstanceNameLength;
inline constexpr std::string_view kServiceListingPrefix = "svc.";
inline constexpr std::string_view kServiceSocketPrefix = "svh.";
inline constexpr char kComponentSeparatorInFileName = '@';

// Null when `name` is a valid instance name; otherwise why not, a fixed English sentence.
const char* instanceNameProblem(const char* name);

// The file name of the socket of a valid instance name.
std::string serviceSocketName(std::string_view validName);
// The file name of the listing entry of a valid instance name.
std::string serviceListingName(std::string_view validName);

// The instance name whose listing entry is `fileName`, if it is one.
std::optional<std::string> instanceFromListingName(std::string_view fileName);

}  // namespace binder_host::ipc
