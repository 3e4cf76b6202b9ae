// nfc_service: the sample vendor NFC service. Publishes an OvNfcService under its instance
// name and serves it on the binder thread pool until SIGTERM or SIGINT.
//
// Exit codes: 0 stopped by SIGTERM or SIGINT; 1 the service could not be published (the
// registry refused the name, or it is taken); 2 usage error.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <ndk/binder_auto_utils.h>

#include "CommandLine.h"
#include "Console.h"
#include "HostDiagnostics.h"
#include "Instance.h"
#include "OvNfcService.h"
#include "StatusText.h"

namespace {

using orvek::nfc_sample::complain;
using orvek::nfc_sample::kDefaultInstance;
using orvek::nfc_sample::OvNfcService;
using orvek::nfc_sample::say;

constexpr long kDefaultThreads = 4;
constexpr long kMaxThreads = 64;

constexpr int kExitStopped = 0;
constexpr int kExitNotPublished = 1;
constexpr int kExitUsage = 2;

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: nfc_service [--instance NAME] [--threads N]\n"
                 "\n"
                 "Publishes the sample vendor NFC service and serves it until SIGTERM or\n"
                 "SIGINT.\n"
                 "\n"
                 "  --instance NAME  instance to publish (default %s)\n"
                 "  --threads N      binder threads, 1 to %ld (default %ld)\n"
                 "  --help           this text\n"
                 "\n"
                 "Exit codes: 0 stopped by a signal, 1 not published, 2 usage error.\n",
                 kDefaultInstance, kMaxThreads, kDefaultThreads);
}

// Waits for SIGTERM or SIGINT, which every thread blocks, and ends the process with
// quick_exit: the binder threads may be inside a call at that moment, so static destructors
// must not run under their feet, while the platform's quick-exit handlers still do (on the
// host they remove the service's socket, its listing and the process's endpoint from the
// binder directory).
void stopOnSignal(sigset_t signals) {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    say(std::string("stopping on ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT"));
    std::fflush(nullptr);
    std::quick_exit(kExitStopped);
}

int run(int argc, char** argv) {
    orvek::nfc_sample::setConsoleProgram("nfc_service", true);
    std::string instance = kDefaultInstance;
    long threads = kDefaultThreads;
    orvek::nfc_sample::CommandLine commandLine("nfc_service");
    commandLine.addText("--instance", &instance);
    commandLine.addNumber("--threads", &threads, 1, kMaxThreads);
    switch (commandLine.parse(argc, argv)) {
        case orvek::nfc_sample::CommandLine::Outcome::kRun:
            break;
        case orvek::nfc_sample::CommandLine::Outcome::kHelp:
            usage(stdout);
            return 0;
        case orvek::nfc_sample::CommandLine::Outcome::kRefused:
            complain(commandLine.problem());
            if (commandLine.usageHelps()) usage(stderr);
            return kExitUsage;
    }

    // Blocked before any thread starts, so that every thread inherits the mask and only the
    // waiting thread receives the stop signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(stopOnSignal, signals).detach();

    OvNfcService::Options options;
    options.instance = instance;
    options.log = say;
    std::shared_ptr<OvNfcService> service =
            ndk::SharedRefBase::newShared<OvNfcService>(std::move(options));

    ABinderProcess_setThreadPoolMaxThreadCount(static_cast<uint32_t>(threads));
    ndk::SpAIBinder binder = service->asBinder();
    const binder_exception_t published =
            AServiceManager_addService(binder.rawHandle(), instance.c_str());
    if (published != EX_NONE) {
        complain(orvek::nfc_sample::publishProblem(instance, published));
        return kExitNotPublished;
    }
    std::string where = orvek::nfc_sample::directoryNote();
    say("published " + instance + " (pid " + std::to_string(getpid()) + ", " +
        std::to_string(threads) + " binder threads" + (where.empty() ? "" : ", " + where) + ")");

    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    complain("the binder thread pool ended unexpectedly");
    return kExitNotPublished;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing the service meets may end it other than with one of its exit codes: an
    // exception (CLI11's, or memory running out) ends it as the thread pool's end does.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        complain(std::string("internal error: ") + e.what());
    } catch (...) {
        complain("internal error");
    }
    return kExitNotPublished;
}
