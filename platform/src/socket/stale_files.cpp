#include "socket/stale_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "socket/instance_name.h"
#include "socket/unique_fd.h"
#include "trace.h"

namespace binder_host::ipc {
namespace {

constexpr std::string_view kEndpointPrefix = "proc.";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A socket file nobody listens on: the kernel refuses the connection (or it just went).
// Non-blocking, so a stopped owner whose backlog is full counts as alive, not as a wait.
bool refusesConnections(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe.valid()) return false;
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return false;
    }
    return errno == ECONNREFUSED || errno == ENOENT;
}

// Whether `name` (an entry of the directory open as dirFd) is dead, judged on `info`,
// its own metadata (never its target's).
bool provenDead(int dirFd, const std::string& directory, const std::string& name,
                const struct stat& info, uid_t owner) {
    if (info.st_uid != owner) return false;
    if (startsWith(name, kEndpointPrefix) || startsWith(name, kServiceSocketPrefix)) {
        return S_ISSOCK(info.st_mode) && refusesConnections(directory + "/" + name);
    }
    if (!startsWith(name, kServiceListingPrefix) || !S_ISLNK(info.st_mode)) return false;
    char target[256];
    const ssize_t length = ::readlinkat(dirFd, name.c_str(), target, sizeof target - 1);
    if (length <= 0) return false;
    const std::string_view socketName(target, static_cast<std::size_t>(length));
    // Only the links this platform makes: a bare socket name beside them.
    if (!startsWith(socketName, kServiceSocketPrefix) ||
        socketName.find('/') != std::string_view::npos) {
        return false;
    }
    const std::string socketFile(socketName);
    struct stat socketInfo {};
    if (::fstatat(dirFd, socketFile.c_str(), &socketInfo, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    return S_ISSOCK(socketInfo.st_mode) && socketInfo.st_uid == owner &&
           refusesConnections(directory + "/" + socketFile);
}

// Moves the entry aside first, so that what is removed is the very file that was judged:
// a live replacement that took the name meanwhile goes back.
bool removeJudged(int dirFd, const std::string& name, const struct stat& judged,
                  const std::string& scratch) {
    if (::renameat(dirFd, name.c_str(), dirFd, scratch.c_str()) != 0) return false;
    struct stat moved {};
    if (::fstatat(dirFd, scratch.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
        !sameFile(moved, judged)) {
        ::renameat(dirFd, scratch.c_str(), dirFd, name.c_str());
        return false;
    }
    ::unlinkat(dirFd, scratch.c_str(), 0);
    return true;
}

}  // namespace

int removeDeadFiles(const std::string& directory, uid_t owner, const std::string& scratchPrefix) {
    UniqueFd dirFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd.valid()) return 0;
    std::vector<std::string> names;
    {
        const int listFd = ::dup(dirFd.get());
        if (listFd < 0) return 0;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listFd), ::closedir);
        if (!dir) {
            ::close(listFd);
            return 0;
        }
        while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
    }
    int removed = 0;
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(dirFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!provenDead(dirFd.get(), directory, name, info, owner)) continue;
        const std::string scratch = scratchPrefix + "dead." + std::to_string(removed);
        if (!removeJudged(dirFd.get(), name, info, scratch)) continue;
        ++removed;
        if (trace::enabled()) {
            trace::event("removed-dead", "file=%s", trace::value(name).c_str());
        }
    }
    return removed;
}

}  // namespace binder_host::ipc
