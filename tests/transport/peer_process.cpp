#include "peer_process.h"

#include <signal.h>

#include <chrono>
#include <vector>

#include <android/binder_manager.h>

#include "test_binder.h"

namespace transport_test {

namespace {

// How long a peer has to end once its standard input closes, or once it is killed.
constexpr std::chrono::seconds kEndWait(10);

}  // namespace

PeerProcess::PeerProcess(std::string service) : PeerProcess(std::move(service), {}) {}

PeerProcess::PeerProcess(std::string service, const std::vector<std::string>& peerOptions,
                         const std::vector<std::string>& environment)
    : service_(std::move(service)) {
    orvek_test::SpawnOptions options;
    options.argv = {TRANSPORT_PEER_PATH, service_};
    options.argv.insert(options.argv.end(), peerOptions.begin(), peerOptions.end());
    options.environment = environment;
    options.input = orvek_test::Stream::kPipe;
    options.output = orvek_test::Stream::kPipe;
    options.errors = orvek_test::Stream::kInherit;
    child_ = orvek_test::ChildProcess::start(options, &error_);
}

PeerProcess::~PeerProcess() {
    if (!child_) return;
    child_->closeInput();
    // A peer still running after the wait is killed by the child's own destructor.
    child_->wait(kEndWait);
}

AIBinder* PeerProcess::service() {
    AIBinder* binder = AServiceManager_waitForService(service_.c_str());
    if (binder != nullptr) AIBinder_associateClass(binder, peerClass());
    return binder;
}

bool PeerProcess::readByte(char expected, int timeoutMs) {
    return child_ &&
           child_->waitForOutput(std::string(1, expected), std::chrono::milliseconds(timeoutMs));
}

void PeerProcess::kill() {
    if (!child_) return;
    child_->signal(SIGKILL);
    child_->wait(kEndWait);
}

}  // namespace transport_test
