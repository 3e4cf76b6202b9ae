/*
 * Runs a child process and gathers its stdout and stderr on the caller's own thread. start sets up
 * pipes, signal state and environment and hands the read ends to the object; after that, output
 * moves only while waitForOutput or wait calls pump, which appends it to out_ and err_. reap
 * records the exit code once, and signal and the destructor check it so that a collected child's
 * pid is not used again. A temporary directory that deletes itself is here too.
 */
#include "Subprocess.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace orvek::nfc_test {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);  // not retried on EINTR: the descriptor is gone either way
    fd = -1;
}

// A later entry wins but keeps the first one's place: A=1, B=2 inherited and A=3 added give A=3,
// B=2. An entry without '=' is its own name.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& additions) {
    std::map<std::string, std::string> byName;
    std::vector<std::string> order;
    auto put = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('='));
        if (byName.find(name) == byName.end()) order.push_back(name);
        byName[name] = entry;
    };
    for (char** e = environ; *e != nullptr; ++e) put(*e);
    for (const std::string& entry : additions) put(entry);
    std::vector<std::string> merged;
    for (const std::string& name : order) merged.push_back(byName[name]);
    return merged;
}

}  // namespace

std::unique_ptr<Subprocess> Subprocess::start(const std::vector<std::string>& argv,
                                              const std::vector<std::string>& environment,
                                              std::string* error) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 are not close-on-exec, so the child keeps descriptors 1 and 2 while
    // the original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

    // The child starts with the default signal mask and dispositions whatever this
    // process blocks (a test hosting a service may block its stop signals).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // envp, like args, holds bare pointers into strings, so env must outlive the posix_spawn call.
    const std::vector<std::string> env = mergedEnvironment(environment);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    std::unique_ptr<Subprocess> child(new Subprocess);
    const int spawned =
            posix_spawn(&child->pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Our write ends are closed by now, or the pipes would never report end of stream. The object
    // takes the read ends before the result is checked, so its destructor closes them on failure
    // too.
    child->outFd_ = outPipe[0];
    child->errFd_ = errPipe[0];
    if (spawned != 0) {
        *error = "posix_spawn " + argv[0] + ": " + std::strerror(spawned);
        // With -1 the destructor neither kills nor waits for a child that was never started.
        child->pid_ = -1;
        return nullptr;
    }
    // Nothing has reaped the child yet, so the pid still names it. If this fails, pidFd_ is -1 and
    // wait falls back to ticks.
    child->pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, child->pid_, 0));
    return child;
}

Subprocess::~Subprocess() {
    if (pid_ > 0 && !exitCode_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    closeFd(pidFd_);
    closeFd(outFd_);
    closeFd(errFd_);
}

// After the reap the pid may belong to another process, hence the exitCode_ check.
bool Subprocess::signal(int sig) { return pid_ > 0 && !exitCode_ && ::kill(pid_, sig) == 0; }

bool Subprocess::reap(bool block) {
    if (exitCode_) return true;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != pid_) return false;
    // An exit with 3 gives 3; death by SIGKILL gives -9.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return true;
}

bool Subprocess::pump(std::chrono::milliseconds timeout) {
    pollfd fds[3];
    nfds_t count = 0;
    if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
    if (count == 0) return false;
    // The pidfd wakes the wait when the child ends while a grandchild still holds a pipe.
    if (pidFd_ >= 0 && !exitCode_) fds[count++] = {pidFd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(fds, count, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    for (nfds_t i = 0; i < count; ++i) {
        // A hangup also leads to a read: buffered bytes come out first, and only then does a read
        // of 0 close the pipe. Each call reads a pipe once, so 10000 waiting bytes need at least
        // three calls, and one more to see the end.
        if (fds[i].revents == 0 || fds[i].fd == pidFd_) continue;
        char buffer[4096];
        ssize_t n;
        do {
            n = ::read(fds[i].fd, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        std::string& sink = fds[i].fd == outFd_ ? out_ : err_;
        if (n > 0) {
            sink.append(buffer, static_cast<size_t>(n));
        } else {
            closeFd(fds[i].fd == outFd_ ? outFd_ : errFd_);
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool Subprocess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                               bool onStderr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string& sink = onStderr ? err_ : out_;
    // The search covers everything gathered so far, so text read by an earlier call matches at
    // once, even with a zero timeout.
    while (sink.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!pump(left)) return sink.find(text) != std::string::npos;
    }
    return true;
}

std::optional<int> Subprocess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Without a pidfd nothing wakes the poll when the child ends, so it ticks.
    const std::chrono::milliseconds tick(pidFd_ >= 0 ? timeout.count() : 10);
    while (!reap(false)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (!pump(std::min(left, tick))) {
            // Both pipes closed: only the end of the process is left to wait for.
            if (pidFd_ >= 0) {
                pollfd fd = {pidFd_, POLLIN, 0};
                ::poll(&fd, 1, static_cast<int>(left.count()));
            } else {
                std::this_thread::sleep_for(tick);
            }
        }
    }
    // What the child wrote is still in the pipes; a grandchild holding them open must not
    // keep the wait going, hence the bound.
    const auto drainDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // With exitCode_ set, pump leaves out the pidfd, which stays readable after the exit and would
    // make every poll return at once.
    while ((outFd_ >= 0 || errFd_ >= 0) && std::chrono::steady_clock::now() < drainDeadline) {
        if (!pump(std::chrono::milliseconds(100))) break;
    }
    return exitCode_;
}

std::string Subprocess::transcript() const {
    return "--- stdout ---\n" + out_ + "--- stderr ---\n" + err_ + "--------------";
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/orvek-nfc-test-XXXXXX";
    // mkdtemp fills in the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

TempDir::~TempDir() {
    // The path is empty when mkdtemp failed. FTW_DEPTH visits contents before their directory,
    // which must be empty to be removed; FTW_PHYS removes symbolic links themselves instead of
    // following them out of the tree.
    if (path_.empty()) return;
    ::nftw(
            path_.c_str(),
            [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
            16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace orvek::nfc_test
