// A tiny NFC client, built the way a user's project builds one: finds the IOvNfc published
// under the instance name given as its argument, registers a callback, makes one call and
// checks both its answer and the callback the service makes during it. Exit 0 when all
// three hold, 1 otherwise.
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <aidl/vendor/orvek/hardware/nfc/BnOvNfcClientCallback.h>
#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <ndk/binder_auto_utils.h>

using namespace aidl::vendor::orvek::hardware::nfc;

// The service calls it on the client's binder threads: received_ is guarded by mutex_.
class TinyCallback : public BnOvNfcClientCallback {
public:
    ndk::OwnedAStatus sendData(const std::vector<uint8_t>& data) override {
        std::lock_guard<std::mutex> lock(mutex_);
        received_ = data;
        return ndk::OwnedAStatus(AStatus_newOk());
    }
    ndk::OwnedAStatus sendEvent(NfcEvent, NfcStatus) override {
        return ndk::OwnedAStatus(AStatus_newOk());
    }
    ndk::OwnedAStatus OvFetchSystemProp(const std::vector<uint8_t>&,
                                        std::vector<uint8_t>*) override {
        return ndk::OwnedAStatus(AStatus_fromExceptionCode(EX_UNSUPPORTED_OPERATION));
    }
    std::vector<uint8_t> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    std::mutex mutex_;
    std::vector<uint8_t> received_;  // guarded by mutex_
};

bool ok(const char* call, const ndk::OwnedAStatus& status) {
    if (AStatus_isOk(status.rawHandle())) return true;
    std::fprintf(stderr, "consumer_client: %s failed\n", call);
    return false;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer_client INSTANCE\n");
        return 2;
    }
    ABinderProcess_startThreadPool();  // the callback arrives on these threads
    std::shared_ptr<IOvNfc> service =
            IOvNfc::fromBinder(ndk::SpAIBinder(AServiceManager_waitForService(argv[1])));
    if (!service) {
        std::fprintf(stderr, "consumer_client: no IOvNfc at %s\n", argv[1]);
        return 1;
    }
    auto callback = ndk::SharedRefBase::newShared<TinyCallback>();
    const std::vector<uint8_t> request{0x01, 0x02, 0x03};
    std::vector<uint8_t> response;
    if (!ok("registerCallback", service->registerCallback(callback)) ||
        !ok("halNfcCtl", service->halNfcCtl(1, request, &response)) ||
        !ok("unregisterCallback", service->unregisterCallback())) {
        return 1;
    }
    const bool answered = response == std::vector<uint8_t>{0x03, 0x02, 0x01};
    const bool calledBack = callback->received() == request;
    std::printf("consumer_client: answer %s, callback %s\n", answered ? "ok" : "wrong",
                calledBack ? "ok" : "missing");
    return answered && calledBack ? 0 : 1;
}
