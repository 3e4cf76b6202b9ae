// The per-user directory that holds every service socket and process endpoint.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace binder_host::ipc {

// sun_path holds 108 bytes with the terminating NUL.
inline constexpr std::size_t kMaxSocketPathLength = 107;
// The longest file name the transport makes for itself (process endpoints, temporary
// names); the directory must leave room for it.
inline constexpr std::size_t kMaxInternalSocketNameLength = 40;

// BINDER_HOST_DIR when set and not empty, else $XDG_RUNTIME_DIR/orvek-binder when that is
// set and not empty, else /tmp/orvek-binder-<uid>. Arguments are the environment values
// (null when unset).
std::string chooseRuntimeDirectory(const char* hostDir, const char* xdgRuntimeDir, uid_t uid);

// Creates the directory (mode 0700) when it is missing and checks that it is safe to
// serve from: an absolute path short enough for socket addresses, a real directory (not
// a symbolic link) owned by `owner` with mode 0700. Null when usable; otherwise why not,
// a fixed English sentence.
const char* prepareRuntimeDirectory(const std::string& path, uid_t owner);

// Whether directory/fileName fits a Unix socket address.
bool socketPathFits(std::string_view directory, std::string_view fileName);

}  // namespace binder_host::ipc
