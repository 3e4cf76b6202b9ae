// nfc_test_peer: a client process for the end-to-end tests, which kill it at chosen moments.
//
//   nfc_test_peer register [INSTANCE]   registers a callback, prints "registered", then waits
//                                       to be killed, printing every callback it receives
//   nfc_test_peer hold [INSTANCE]       the same, but its callback takes only the state the
//                                       registration brings: every later call is held
//                                       forever ("holding ..."), a client that never
//                                       answers the service
//   nfc_test_peer rehold [INSTANCE]     registers a new holding callback each time the last
//                                       one's registration has ended ("registered #K pid N"),
//                                       until the service refuses it for another reason than
//                                       a registered client ("refused: ..."); then waits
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

#include "Instance.h"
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

std::shared_ptr<aidl::vendor::orvek::hardware::nfc::IOvNfc> findService(
        const std::string& instance) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ndk::SpAIBinder binder;
    while (binder.rawHandle() == nullptr) {
        binder = ndk::SpAIBinder(AServiceManager_checkService(instance.c_str()));
        if (binder.rawHandle() != nullptr) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "nfc_test_peer: no service %s\n", instance.c_str());
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return aidl::vendor::orvek::hardware::nfc::IOvNfc::fromBinder(binder);
}

// A client that keeps coming back however often it is dropped. A service that ended its
// connection is looked up again.
[[noreturn]] void registerUntilRefused(
        const std::string& instance,
        std::shared_ptr<aidl::vendor::orvek::hardware::nfc::IOvNfc> service) {
    std::vector<std::shared_ptr<HoldingCallback>> held;  // their calls never return
    for (int registered = 0;;) {
        auto callback = ndk::SharedRefBase::newShared<HoldingCallback>();
        ndk::OwnedAStatus status = service->registerCallback(callback);
        if (AStatus_isOk(status.rawHandle())) {
            held.push_back(callback);
            say("registered #" + std::to_string(++registered) + " pid " + std::to_string(getpid()));
        } else if (AStatus_getStatus(status.rawHandle()) == STATUS_DEAD_OBJECT) {
            service = findService(instance);
            if (service == nullptr) break;
        } else {
            const std::string message = AStatus_getMessage(status.rawHandle());
            if (message.rfind("a client is already registered", 0) != 0) {
                say("refused: " + message);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while (true) pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (argc < 2 || argc > 3 || (mode != "register" && mode != "hold" && mode != "rehold")) {
        std::fprintf(stderr, "usage: nfc_test_peer register|hold|rehold [INSTANCE]\n");
        return 2;
    }
    const std::string instance = argc == 3 ? argv[2] : orvek::nfc_sample::kDefaultInstance;
    // Every call held keeps one of these.
    ABinderProcess_setThreadPoolMaxThreadCount(mode == "rehold" ? 8 : 2);
    ABinderProcess_startThreadPool();

    auto service = findService(instance);
    if (service == nullptr) return 3;
    if (mode == "rehold") registerUntilRefused(instance, service);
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
