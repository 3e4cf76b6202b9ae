/*
 * Picks the directory for the transport's socket files and makes sure it belongs to one user
 * alone. What chooseRuntimeDirectory returns is only a candidate: prepareRuntimeDirectory then
 * creates it or examines what is already there, and returns null on success or a fixed text naming
 * the first check that failed.
 */
#include "socket/runtime_directory.h"

#include <sys/stat.h>

#include <cerrno>

#include "retry.h"

namespace binder_host::ipc {

std::string chooseRuntimeDirectory(const char* hostDir, const char* xdgRuntimeDir, uid_t uid) {
    if (hostDir != nullptr && hostDir[0] != '\0') return hostDir;
    if (xdgRuntimeDir != nullptr && xdgRuntimeDir[0] != '\0') {
        return std::string(xdgRuntimeDir) + "/orvek-binder";
    }
    return "/tmp/orvek-binder-" + std::to_string(uid);
}

const char* prepareRuntimeDirectory(const std::string& path, uid_t owner) {
    if (path.empty() || path[0] != '/') return "the binder directory is not an absolute path";
    // Tried with a name of the greatest internal length, so an accepted path has room for every
    // shorter one.
    if (!socketPathFits(path, std::string(kMaxInternalSocketNameLength, 'x'))) {
        return "the binder directory's path is too long for Unix socket addresses";
    }
    if (::mkdir(path.c_str(), 0700) == 0) {
        // mkdir's mode passes through the umask; the directory must end up exactly 0700.
        if (::chmod(path.c_str(), 0700) != 0) return "the binder directory's mode cannot be set";
    } else if (errno != EEXIST) {
        return "the binder directory cannot be created";
    }
    struct stat info {};
    // lstat describes the entry itself, so a link is reported as a link even when its target would
    // pass.
    if (retryOnEintr([&] { return ::lstat(path.c_str(), &info); }) != 0) {
        return "the binder directory cannot be examined";
    }
    if (S_ISLNK(info.st_mode)) return "the binder directory is a symbolic link";
    if (!S_ISDIR(info.st_mode)) return "the binder directory's path names something else";
    if (info.st_uid != owner) return "the binder directory belongs to another user";
    // The mask includes the setuid, setgid and sticky bits, so 01700 is refused as well as 0755.
    if ((info.st_mode & 07777) != 0700) return "the binder directory's mode is not 0700";
    return nullptr;
}

bool socketPathFits(std::string_view directory, std::string_view fileName) {
    return directory.size() + 1 + fileName.size() <= kMaxSocketPathLength;
}

}  // namespace binder_host::ipc
