// A child process of a test or a benchmark: spawned with posix_spawn (never fork, since the
// parent has threads), with its own environment additions and its standard streams
// inherited, closed or piped to the parent; every wait is bounded. The one place that
// starts a child, so that every child runs through the emulator the programs run through.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek_test {

// Where one of the child's standard streams goes.
enum class Stream {
    kInherit,  // the parent's own
    kNull,     // /dev/null
    kPipe,     // a pipe to the parent: input it writes, or output it collects
};

struct SpawnOptions {
    // argv[0] is the executable's path (or a name looked up in PATH).
    std::vector<std::string> argv;
    // "NAME=value" entries added to the parent's environment, replacing entries of the same
    // name.
    std::vector<std::string> environment;
    Stream input = Stream::kNull;
    Stream output = Stream::kPipe;
    Stream errors = Stream::kPipe;
    // Descriptors of the parent that become the child's 3, 4, ... in this order.
    std::vector<int> descriptors;
    // The program is the build machine's own (a shell, say): it runs directly, also when
    // the programs under test run through an emulator.
    bool buildMachineProgram = false;
};

// Whether the programs under test run through an emulator (a cross build's
// CMAKE_CROSSCOMPILING_EMULATOR): then a child's failure to start shows as its exit 127, and
// limits of the emulator's own process (address space) are not the program's.
bool programsRunUnderEmulator();

// Owns the child and the parent's ends of its pipes; a child still running when the
// object goes is killed with SIGKILL and reaped. The child starts with no signal blocked
// and every signal at its default, whatever the parent blocks or ignores. Not
// thread-safe: keep to one thread.
class ChildProcess {
public:
    // Null on failure, with the reason in *error.
    static std::unique_ptr<ChildProcess> start(const SpawnOptions& options, std::string* error);
    // Input from /dev/null, both outputs collected.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& environment,
                                               std::string* error);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Collects output until stdout (or stderr, if `onStderr`) holds `text`, the child
    // closes that output, or the timeout passes. True once the text is there.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                       bool onStderr = false);
    // Waits for the child to end, collecting its output. Its exit code, or minus the
    // signal that ended it; nullopt if it is still running when the timeout passes.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool signal(int signal);
    // The parent's end of a piped standard input; -1 otherwise, or once closed.
    int input() const { return inFd_; }
    // The child reads end of file from a piped standard input.
    void closeInput();

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    // Both outputs labelled, for failure messages.
    std::string transcript() const;

private:
    ChildProcess() = default;
    // Reads what is available, waiting at most `timeout`; false once no pipe is open.
    bool pump(std::chrono::milliseconds timeout);
    bool reap(bool block);

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::optional<int> exitCode_;
    std::string out_;
    std::string err_;
};

}  // namespace orvek_test
