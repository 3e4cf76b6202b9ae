// A child process for end-to-end tests: spawned with its own environment additions, its
// stdout and stderr captured, every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::nfc_test {

// Owns the child and the read ends of its output pipes; a child still running when the
// object goes is killed with SIGKILL and reaped. Not thread-safe: keep to one thread.
class Subprocess {
public:
    // argv[0] is the executable's path. `environment` entries ("NAME=value") are added to
    // this process's environment, replacing entries of the same name. Null on failure, with
    // the reason in *error.
    static std::unique_ptr<Subprocess> start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment,
                                             std::string* error);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }

    // Reads output until stdout (or stderr, if `onStderr`) holds `text`, the child closes
    // its output, or the timeout passes. True once the text is there.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                       bool onStderr = false);
    // Waits for the child to end, reading all of its output. Its exit code, or minus the
    // signal that ended it; nullopt if it is still running when the timeout passes.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool signal(int signal);

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    // Both outputs labelled, for failure messages.
    std::string transcript() const;

private:
    Subprocess() = default;
    // Reads what is available, waiting at most `timeout`; false once both pipes are closed.
    bool pump(std::chrono::milliseconds timeout);
    bool reap(bool block);

    pid_t pid_ = -1;
    int pidFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::optional<int> exitCode_;
    std::string out_;
    std::string err_;
};

// Owns a fresh directory under $TMPDIR (or /tmp), removed with everything in it when the
// object goes. The path never changes, so any thread may read it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace orvek::nfc_test
