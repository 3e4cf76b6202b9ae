// Files a killed process left in the binder directory: endpoints and service sockets that
// refuse connections, and listing links that lead to no live socket.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace binder_host::ipc {

// Removes the directory's entries proven dead: a `proc.*` or `svh.*` socket owned by
// `owner` that refuses connections, and an `svc.*` symbolic link owned by `owner` whose
// target (an `svh.*` name in the directory, never followed elsewhere) is missing or
// refuses connections. Nothing else is touched, symbolic links are never followed, and an
// entry replaced by a live one while it was examined is put back. `scratchPrefix` names
// this process's temporary files ("tmp.<token>."); returns how many entries went. Any
// thread; meant to run once per process, when the directory is first found usable.
int removeDeadFiles(const std::string& directory, uid_t owner, const std::string& scratchPrefix);

}  // namespace binder_host::ipc
