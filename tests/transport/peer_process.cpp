#include "peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <android/binder_manager.h>

#include "test_binder.h"

extern char** environ;

namespace transport_test {

PeerProcess::PeerProcess(std::string service) : service_(std::move(service)) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string path = TRANSPORT_PEER_PATH;
    char* argv[] = {path.data(), service_.data(), nullptr};
    const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (spawned != 0) {
        error_ = "posix_spawn " + path + ": " + std::strerror(spawned);
        pid_ = -1;
        return;
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

PeerProcess::~PeerProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0 && !reap(10000)) kill();
    if (stdout_ >= 0) ::close(stdout_);
    if (pidfd_ >= 0) ::close(pidfd_);
}

AIBinder* PeerProcess::service() {
    AIBinder* binder = AServiceManager_waitForService(service_.c_str());
    if (binder != nullptr) AIBinder_associateClass(binder, peerClass());
    return binder;
}

bool PeerProcess::readByte(char expected, int timeoutMs) {
    pollfd entry{stdout_, POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) != 1) return false;
    char byte = 0;
    return ::read(stdout_, &byte, 1) == 1 && byte == expected;
}

void PeerProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap(-1);
}

bool PeerProcess::reap(int timeoutMs) {
    if (pidfd_ >= 0) {
        pollfd entry{pidfd_, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) != 1) return false;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return true;
}

}  // namespace transport_test
