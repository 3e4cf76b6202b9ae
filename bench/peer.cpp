/*
 * Starts peer executables that lie beside the running one and ends them with SIGTERM. Construction
 * either yields a running child or exits the program, so callers need no check for failure. Move
 * assignment and the destructor both go through stop, so a child is signalled and waited for
 * before its handle is dropped.
 */
#include "peer.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace orvek_bench {

namespace {

// How long a peer has to end after SIGTERM.
constexpr std::chrono::seconds kStopWait(10);

}  // namespace

std::string executableDir() {
    char path[4096];
    // readlink writes no terminator, so one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

Peer::Peer(const std::string& program, const std::vector<std::string>& args,
           const std::vector<int>& fds, const std::vector<std::string>& environment) {
    orvek_test::SpawnOptions options;
    options.argv.push_back(executableDir() + "/" + program);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.input = orvek_test::Stream::kInherit;
    options.output = orvek_test::Stream::kInherit;
    options.errors = orvek_test::Stream::kInherit;
    options.descriptors = fds;
    options.environment = environment;
    std::string error;
    child_ = orvek_test::ChildProcess::start(options, &error);
    if (!child_) {
        std::fprintf(stderr, "bench: cannot start %s: %s\n", program.c_str(), error.c_str());
        std::exit(1);
    }
}

Peer& Peer::operator=(Peer&& other) noexcept {
    if (this != &other) {
        stop();
        child_ = std::move(other.child_);
    }
    return *this;
}

void Peer::stop() {
    // Makes a second stop, or one on an empty or moved-from Peer, do nothing.
    if (!child_) return;
    child_->signal(SIGTERM);
    child_->wait(kStopWait);
    child_.reset();
}

}  // namespace orvek_bench
