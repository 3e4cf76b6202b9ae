// nfc_test_peer: a client process for the end-to-end tests, which kill it at chosen moments.
//
//   nfc_test_peer register [INSTANCE]   registers a callback, prints "registered", then waits
//                                       to be killed, printing every callback it receives
//   nfc_test_peer hold [INSTANCE]       the same, but its callback takes only the state the
//                                       registration brings: every later call is held
//                                       forever ("holding ..."), a client that never
//                                       answers the service
//
// Exit codes: 2 usage error, 3 service not found, 1 the registration failed.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <ndk/binder_auto_utils.h>

#include "NfcText.h"
#include "OvNfcClientCallback.h"
#include "StatusText.h"

namespace {

std::mutex gOutputMutex;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOutputMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Answers the registration's state event, then never returns from a callback again: each
// later call keeps the binder thread that took it until the process is killed. Called on
// the process's binder threads.
class HoldingCallback : public orvek::nfc_sample::OvNfcClientCallback {
public:
    HoldingCallback() : OvNfcClientCallback(say) {}

    ndk::OwnedAStatus sendEvent(NfcEvent event, NfcStatus status) override {
        if (!answeredFirst_.exchange(true)) return OvNfcClientCallback::sendEvent(event, status);
        hold("event " + orvek::nfc_sample::eventName(event));
    }
    ndk::OwnedAStatus sendData(const std::vector<uint8_t>&) override { hold("data"); }
    ndk::OwnedAStatus OvFetchSystemProp(const std::vector<uint8_t>&,
                                        std::vector<uint8_t>*) override {
        hold("property request");
    }

private:
    [[noreturn]] static void hold(const std::string& what) {
        say("holding " + what);
        while (true) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::atomic<bool> answeredFirst_{false};
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (argc < 2 || argc > 3 || (mode != "register" && mode != "hold")) {
        std::fprintf(stderr, "usage: nfc_test_peer register|hold [INSTANCE]\n");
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
    std::shared_ptr<orvek::nfc_sample::OvNfcClientCallback> callback;
    if (mode == "hold") {
        callback = ndk::SharedRefBase::newShared<HoldingCallback>();
    } else {
        callback = ndk::SharedRefBase::newShared<orvek::nfc_sample::OvNfcClientCallback>(say);
    }
    ndk::OwnedAStatus status = service->registerCallback(callback);
    if (!AStatus_isOk(status.rawHandle())) {
        std::fprintf(stderr, "nfc_test_peer: registerCallback: %s\n",
                     orvek::nfc_sample::describeStatus(status.rawHandle()).c_str());
        return 1;
    }
    say("registered pid " + std::to_string(getpid()));
    while (true) pause();
}
