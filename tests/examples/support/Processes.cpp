#include "Processes.h"

#include <signal.h>

#include <cstdlib>

namespace orvek::nfc_test {

namespace {

TempDir* gDirectory = nullptr;

}  // namespace

void useFreshBinderDirectory() {
    if (gDirectory != nullptr) return;
    // Removed when the process exits, after the tests.
    static TempDir directory;
    gDirectory = &directory;
    ::setenv("BINDER_HOST_DIR", directory.path().c_str(), 1);
}

const std::string& binderDirectory() {
    useFreshBinderDirectory();
    return gDirectory->path();
}

std::unique_ptr<Subprocess> startService(const std::vector<std::string>& args, std::string* error) {
    std::vector<std::string> argv = {NFC_SERVICE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<Subprocess> service =
            Subprocess::start(argv, {"BINDER_HOST_DIR=" + binderDirectory()}, error);
    if (!service) return nullptr;
    if (!service->waitForOutput("nfc_service: published", kProcessWait)) {
        *error = "nfc_service did not say it was published within " +
                 std::to_string(kProcessWait.count()) + " s:\n" + service->transcript();
        return nullptr;
    }
    return service;
}

std::optional<int> stopProcess(Subprocess& process) {
    process.signal(SIGTERM);
    return process.wait(kProcessWait);
}

Finished runToEnd(const std::vector<std::string>& argv) {
    Finished finished;
    std::string error;
    std::unique_ptr<Subprocess> child =
            Subprocess::start(argv, {"BINDER_HOST_DIR=" + binderDirectory()}, &error);
    if (!child) {
        finished.err = error;
        finished.transcript = error;
        return finished;
    }
    finished.exitCode = child->wait(kProcessWait);
    finished.out = child->out();
    finished.err = child->err();
    finished.transcript = child->transcript();
    return finished;
}

}  // namespace orvek::nfc_test
