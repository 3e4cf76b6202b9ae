/*
 * Launches child processes with one shared BINDER_HOST_DIR, so a program run to its end uses the
 * same binder directory as a service started before it.
 */
#include "Processes.h"

#include <signal.h>

namespace orvek::nfc_test {

std::unique_ptr<ChildProcess> startService(const std::vector<std::string>& args,
                                           std::string* error) {
    std::vector<std::string> argv = {NFC_SERVICE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<ChildProcess> service =
            ChildProcess::start(argv, {"BINDER_HOST_DIR=" + binderDirectory()}, error);
    if (!service) return nullptr;
    // A started process is not yet a published service, so this waits for its own announcement;
    // `error` must not be null.
    if (!service->waitForOutput("nfc_service: published", kProcessWait)) {
        *error = "nfc_service did not say it was published within " +
                 std::to_string(kProcessWait.count()) + " s:\n" + service->transcript();
        return nullptr;
    }
    return service;
}

std::optional<int> stopProcess(ChildProcess& process) {
    process.signal(SIGTERM);
    return process.wait(kProcessWait);
}

Finished runToEnd(const std::vector<std::string>& argv) {
    Finished finished;
    std::string error;
    std::unique_ptr<ChildProcess> child =
            ChildProcess::start(argv, {"BINDER_HOST_DIR=" + binderDirectory()}, &error);
    if (!child) {
        // With no child, exitCode stays nullopt, just as on a timeout; the start error in err and
        // transcript tells the two apart.
        finished.err = error;
        finished.transcript = error;
        return finished;
    }
    finished.exitCode = child->wait(kProcessWait);
    // Read after the wait, so the output covers the run up to its end or the deadline.
    finished.out = child->out();
    finished.err = child->err();
    finished.transcript = child->transcript();
    return finished;
}

}  // namespace orvek::nfc_test
