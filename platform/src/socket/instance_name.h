// Service instance names and the socket file names they map to.
//
// A name is one or more components of [A-Za-z0-9._-] joined by single '/', no component
// "." or "..", at most kMaxInstanceNameLength characters. A service socket's file name is
// kServiceSocketPrefix followed by the name with every '/' turned into '@', a character no
// name may hold, so the mapping is reversible and a tool can list services from the
// directory. Process endpoints and temporary names use other prefixes, so no service name
// can collide with them, and no name can leave the directory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace binder_host::ipc {

inline constexpr std::size_t kMaxInstanceNameLength = 96;
inline constexpr std::string_view kServiceSocketPrefix = "svc.";
inline constexpr char kComponentSeparatorInFileName = '@';

// Null when `name` is a valid instance name; otherwise why not, a fixed English sentence.
const char* instanceNameProblem(const char* name);

// The socket file name of a valid instance name.
std::string serviceSocketName(std::string_view validName);

// The instance name published under the socket file `fileName`, if it is one.
std::optional<std::string> instanceFromSocketName(std::string_view fileName);

}  // namespace binder_host::ipc
