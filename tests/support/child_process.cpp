/*
 * Starts a program with posix_spawnp, collects what it writes and reaps it. start() opens the
 * pipes, records the child's descriptor moves as spawn actions, builds argv and envp, and leaves
 * the parent's ends in the new object. After that waitForOutput() and wait() both drive pump(),
 * which moves bytes from the pipes into out_ and err_, while reap() alone sets exitCode_. Once
 * exitCode_ is set the pid belongs to the system again, so signal() and the destructor check it
 * before they use pid_.
 */
#include "test_support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "test_support/poll_resumed.h"

#include "emulator.h"

extern char** environ;

namespace orvek_test {

namespace {

// Above any descriptor a test holds, below any limit: where the child's extra descriptors
// wait before they move to 3, 4, ..., so that no move overwrites a source a later one needs.
constexpr int kScratchDescriptor = 100;

// Resetting the caller's variable to -1 makes a second call do nothing, which closeAll() and the
// destructor rely on.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);  // not retried on EINTR: the descriptor is gone either way
    fd = -1;
}

// A later entry replaces the value but keeps the first one's place: A=1, B=2 with the addition A=3
// gives A=3, B=2.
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

// The parent's and the child's end of one standard stream; -1 where there is none.
struct StreamEnds {
    int parent = -1;
    int child = -1;
};

bool openStream(Stream stream, bool isInput, StreamEnds* ends, std::string* error) {
    if (stream != Stream::kPipe) return true;
    int fds[2];
    // Close-on-exec keeps both ends out of the started program; the copy dup2 makes at the target
    // descriptor does not carry the flag. Otherwise the child would hold the write end of its own
    // input and never read end of file there.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    ends->parent = isInput ? fds[1] : fds[0];
    ends->child = isInput ? fds[0] : fds[1];
    return true;
}

void connect(posix_spawn_file_actions_t* actions, Stream stream, const StreamEnds& ends,
             int target) {
    switch (stream) {
        case Stream::kInherit:
            break;
        case Stream::kNull:
            posix_spawn_file_actions_addopen(actions, target, "/dev/null",
                                             target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
            break;
        case Stream::kPipe:
            posix_spawn_file_actions_adddup2(actions, ends.child, target);
            break;
    }
}

}  // namespace

bool programsRunUnderEmulator() { return kEmulatorWords[0] != nullptr; }

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& environment,
                                                  std::string* error) {
    SpawnOptions options;
    options.argv = argv;
    options.environment = environment;
    return start(options, error);
}

std::unique_ptr<ChildProcess> ChildProcess::start(const SpawnOptions& options, std::string* error) {
    if (options.argv.empty()) {
        *error = "no program to start";
        return nullptr;
    }
    StreamEnds in, out, err;
    auto closeAll = [&] {
        for (StreamEnds* ends : {&in, &out, &err}) {
            closeFd(ends->parent);
            closeFd(ends->child);
        }
    };
    if (!openStream(options.input, true, &in, error) ||
        !openStream(options.output, false, &out, error) ||
        !openStream(options.errors, false, &err, error)) {
        closeAll();
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    connect(&actions, options.input, in, STDIN_FILENO);
    connect(&actions, options.output, out, STDOUT_FILENO);
    connect(&actions, options.errors, err, STDERR_FILENO);
    const std::vector<int>& extra = options.descriptors;
    // Two passes, because the sources may overlap the targets. For {4, 3}, moving 4 to 3 directly
    // would overwrite the second source; here 4 and 3 go to 100 and 101 first, then 100 to 3 and
    // 101 to 4.
    for (size_t i = 0; i < extra.size(); ++i) {
        posix_spawn_file_actions_adddup2(&actions, extra[i],
                                         kScratchDescriptor + static_cast<int>(i));
    }
    for (size_t i = 0; i < extra.size(); ++i) {
        const int scratch = kScratchDescriptor + static_cast<int>(i);
        posix_spawn_file_actions_adddup2(&actions, scratch, 3 + static_cast<int>(i));
        posix_spawn_file_actions_addclose(&actions, scratch);
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // posix_spawn ignores the mask and the default set unless these flags ask for them.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    // The emulator's words come first, so args[0] is then the emulator and the program's path is
    // its argument.
    for (const char* const* word = kEmulatorWords; !options.buildMachineProgram && *word != nullptr;
         ++word) {
        args.push_back(const_cast<char*>(*word));
    }
    for (const std::string& a : options.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // envp points into these strings, so the vector has to live until the spawn call returns.
    const std::vector<std::string> env = mergedEnvironment(options.environment);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    std::unique_ptr<ChildProcess> child(new ChildProcess);
    // The result is the error number itself, not -1 with errno, hence strerror(spawned) below.
    const int spawned =
            posix_spawnp(&child->pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Done on success and on failure alike: while the parent kept a write end open, its own reads
    // would never reach end of file.
    for (StreamEnds* ends : {&in, &out, &err}) closeFd(ends->child);
    if (spawned != 0) {
        *error = std::string("posix_spawn ") + args[0] + ": " + std::strerror(spawned);
        // The pid is unspecified after a failed spawn, and the destructor would send SIGKILL to
        // whatever it held.
        child->pid_ = -1;
        closeAll();
        return nullptr;
    }
    child->inFd_ = in.parent;
    child->outFd_ = out.parent;
    child->errFd_ = err.parent;
    // The child has not been reaped yet, so its pid cannot have been reused. Where the call fails
    // the field is -1, and wait() polls in short ticks instead.
    child->pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, child->pid_, 0));
    return child;
}

ChildProcess::~ChildProcess() {
    closeFd(inFd_);
    if (pid_ > 0 && !exitCode_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    closeFd(pidFd_);
    closeFd(outFd_);
    closeFd(errFd_);
}

bool ChildProcess::signal(int sig) { return pid_ > 0 && !exitCode_ && ::kill(pid_, sig) == 0; }

void ChildProcess::closeInput() { closeFd(inFd_); }

// False means still running or a failed waitpid. An exit code of 3 is stored as 3, an end by
// SIGKILL as -9, so the sign tells them apart.
bool ChildProcess::reap(bool block) {
    if (exitCode_) return true;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done != pid_) return false;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return true;
}

bool ChildProcess::pump(std::chrono::milliseconds timeout) {
    pollfd fds[3];
    nfds_t count = 0;
    if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
    if (count == 0) return false;
    // The pidfd wakes the wait when the child ends while a grandchild still holds a pipe.
    if (pidFd_ >= 0 && !exitCode_) fds[count++] = {pidFd_, POLLIN, 0};
    orvek_test::pollResumed(fds, count, static_cast<int>(timeout.count()));
    for (nfds_t i = 0; i < count; ++i) {
        // A hang-up without data also sets revents, so the read below runs, returns 0 and closes
        // the pipe. The pidfd is there just to end the poll.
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

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                                 bool onStderr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string& sink = onStderr ? err_ : out_;
    // The whole collected text is searched again after each read, so text split between two reads
    // is found, and text that came before the call counts at once.
    while (sink.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!pump(left)) return sink.find(text) != std::string::npos;
    }
    return true;
}

// Reaping comes before the deadline check, so a child that has already ended gives its code even
// with a timeout of 0. A later call returns the stored code again. Draining the pipes can take up
// to two seconds beyond the timeout.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Without a pidfd nothing wakes the poll when the child ends, so it ticks.
    const std::chrono::milliseconds tick(pidFd_ >= 0 ? timeout.count() : 10);
    while (!reap(false)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (!pump(std::min(left, tick))) {
            // No pipe open: only the end of the process is left to wait for.
            if (pidFd_ >= 0) {
                pollfd fd = {pidFd_, POLLIN, 0};
                orvek_test::pollResumed(&fd, 1, static_cast<int>(left.count()));
            } else {
                std::this_thread::sleep_for(std::min(left, tick));
            }
        }
    }
    // What the child wrote is still in the pipes; a grandchild holding them open must not
    // keep the wait going, hence the bound.
    const auto drainDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((outFd_ >= 0 || errFd_ >= 0) && std::chrono::steady_clock::now() < drainDeadline) {
        if (!pump(std::chrono::milliseconds(100))) break;
    }
    return exitCode_;
}

std::string ChildProcess::transcript() const {
    return "--- stdout ---\n" + out_ + "--- stderr ---\n" + err_ + "--------------";
}

}  // namespace orvek_test
