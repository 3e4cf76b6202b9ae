// nfc_test_peer: a client process for the end-to-end tests, which kill it at chosen moments.
//
//   nfc_test_peer register [INSTANCE]   registers a callback, prints "registered", then waits
//                                       to be killed, printing every callback it receives
//
// Exit codes: 2 usage error, 3 service not found, 1 the registration failed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <ndk/binder_auto_utils.h>

#include "OvNfcClientCallback.h"
#include "StatusText.h"

namespace {

std::mutex gOutputMutex;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOutputMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || std::string(argv[1]) != "register") {
        std::fprintf(stderr, "usage: nfc_test_peer register [INSTANCE]\n");
        return 2;
    }
    const std::string instance = argc == 3 ? argv[2] : "vendor.orvek.hardware.nfc.IOvNfc/default";
    ABinderProcess_setThreadPoolMaxThreadCount(2);
    ABinderProcess_startThreadPool();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ndk::SpAIBinder binder;
    while (binder.rawHandle() == nullptr) {
        binder = ndk::SpAIBinder(AServiceManager_checkService(instance.c_str()));
        if (binder.rawHandle() != nullptr) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "nfc_test_peer: no service %s\n", instance.c_str());
            return 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto service = aidl::vendor::orvek::hardware::nfc::IOvNfc::fromBinder(binder);
    auto callback = ndk::SharedRefBase::newShared<orvek::nfc_sample::OvNfcClientCallback>(say);
    ndk::OwnedAStatus status = service->registerCallback(callback);
    if (!AStatus_isOk(status.rawHandle())) {
        std::fprintf(stderr, "nfc_test_peer: registerCallback: %s\n",
                     orvek::nfc_sample::describeStatus(status.rawHandle()).c_str());
        return 1;
    }
    say("registered pid " + std::to_string(getpid()));
    while (true) pause();
}
