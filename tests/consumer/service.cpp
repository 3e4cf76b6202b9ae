// A tiny vendor NFC service, built the way a user's project builds one: publishes an
// IOvNfc under the instance name given as its argument and serves it until it is killed.
// halNfcCtl answers the request reversed after handing the request to the registered
// callback; the other methods answer with fixed values.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <aidl/vendor/orvek/hardware/nfc/BnOvNfc.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <ndk/binder_auto_utils.h>

using aidl::vendor::orvek::hardware::nfc::BnOvNfc;
using aidl::vendor::orvek::hardware::nfc::IOvNfcClientCallback;

// Calls arrive on several binder threads at once: the callback is guarded by mutex_.
class TinyNfc : public BnOvNfc {
public:
    ndk::OwnedAStatus halNfcCtl(int32_t, const std::vector<uint8_t>& request,
                                std::vector<uint8_t>* response) override {
        std::shared_ptr<IOvNfcClientCallback> callback;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            callback = callback_;
        }
        if (callback) {
            ndk::OwnedAStatus sent = callback->sendData(request);
            if (!AStatus_isOk(sent.rawHandle())) return sent;
        }
        response->assign(request.rbegin(), request.rend());
        return ok();
    }
    ndk::OwnedAStatus registerCallback(
            const std::shared_ptr<IOvNfcClientCallback>& callback) override {
        std::lock_guard<std::mutex> lock(mutex_);
        callback_ = callback;
        return ok();
    }
    ndk::OwnedAStatus unregisterCallback() override { return registerCallback(nullptr); }
    ndk::OwnedAStatus getVendorProp(const std::string&, std::string* value) override {
        *value = "tiny";
        return ok();
    }
    ndk::OwnedAStatus setVendorProp(const std::string&, const std::string&, bool* stored) override {
        *stored = false;
        return ok();
    }
    ndk::OwnedAStatus getNfcChipCapability(const std::string&, std::string* answer) override {
        *answer = "none";
        return ok();
    }

private:
    static ndk::OwnedAStatus ok() { return ndk::OwnedAStatus(AStatus_newOk()); }

    std::mutex mutex_;
    std::shared_ptr<IOvNfcClientCallback> callback_;  // guarded by mutex_
};

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer_service INSTANCE\n");
        return 2;
    }
    auto service = ndk::SharedRefBase::newShared<TinyNfc>();
    if (AServiceManager_addService(service->asBinder().rawHandle(), argv[1]) != EX_NONE) {
        std::fprintf(stderr, "consumer_service: cannot publish %s\n", argv[1]);
        return 1;
    }
    std::printf("consumer_service: published %s\n", argv[1]);
    std::fflush(stdout);
    ABinderProcess_startThreadPool();
    ABinderProcess_joinThreadPool();
    return 1;
}
