#include "peer.h"

#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace orvek_bench {

std::string executableDir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

Peer::Peer(const std::string& program, const std::vector<std::string>& args,
           const std::vector<int>& fds) {
    std::string path = executableDir() + "/" + program;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Move every descriptor out of the way first, so that mapping fds[i] to 3 + i never
    // overwrites a source that a later mapping still needs.
    constexpr int kScratch = 100;
    for (size_t i = 0; i < fds.size(); ++i) {
        posix_spawn_file_actions_adddup2(&actions, fds[i], kScratch + static_cast<int>(i));
    }
    for (size_t i = 0; i < fds.size(); ++i) {
        posix_spawn_file_actions_adddup2(&actions, kScratch + static_cast<int>(i),
                                         3 + static_cast<int>(i));
        posix_spawn_file_actions_addclose(&actions, kScratch + static_cast<int>(i));
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "bench: cannot start %s: %s\n", path.c_str(), std::strerror(rc));
        std::exit(1);
    }
    pid_ = pid;
}

Peer& Peer::operator=(Peer&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

void Peer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

namespace {

std::string runtimeDir;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void removeRuntimeDir() {
    if (!runtimeDir.empty()) nftw(runtimeDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

void useTemporaryRuntimeDir() {
    if (!runtimeDir.empty()) return;
    char templ[] = "/tmp/orvek-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        std::perror("bench: mkdtemp");
        std::exit(1);
    }
    runtimeDir = templ;
    setenv("BINDER_HOST_DIR", templ, 1);
    std::atexit(removeRuntimeDir);
}

}  // namespace orvek_bench
