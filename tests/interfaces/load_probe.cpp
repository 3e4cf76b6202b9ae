// A module the load-order tests open after the library, to act on the library from inside
// the test process without linking it into the test binary (which would load it before
// any hook is armed). Every entry point is plain C, found with dlsym.
#include <cstdint>
#include <memory>
#include <string>

#include <android/binder_ibinder.h>
#include <binder_host/testing.h>

#include <aidl/vendor/orvek/hardware/nfc/BnOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/BnOvNfcClientCallback.h>
#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/IOvNfcClientCallback.h>

namespace {

using ::aidl::vendor::orvek::hardware::nfc::BnOvNfc;
using ::aidl::vendor::orvek::hardware::nfc::BnOvNfcClientCallback;
using ::aidl::vendor::orvek::hardware::nfc::IOvNfc;
using ::aidl::vendor::orvek::hardware::nfc::IOvNfcClientCallback;
using ::aidl::vendor::orvek::hardware::nfc::IOvNfcClientCallbackDefault;
using ::aidl::vendor::orvek::hardware::nfc::IOvNfcDefault;
using ::aidl::vendor::orvek::hardware::nfc::NfcEvent;
using ::aidl::vendor::orvek::hardware::nfc::NfcStatus;
using Bytes = std::vector<uint8_t>;

using ReleaseReport = void (*)(const char* which);

// Defaults that report their destruction, which happens when the library releases its
// default slots at exit.
class ReportingNfcDefault : public IOvNfcDefault {
public:
    explicit ReportingNfcDefault(ReleaseReport report) : report(report) {}
    ~ReportingNfcDefault() override { report("IOvNfc"); }
    ReleaseReport report;
};
class ReportingCallbackDefault : public IOvNfcClientCallbackDefault {
public:
    explicit ReportingCallbackDefault(ReleaseReport report) : report(report) {}
    ~ReportingCallbackDefault() override { report("IOvNfcClientCallback"); }
    ReleaseReport report;
};

ndk::OwnedAStatus ok() { return ndk::OwnedAStatus(AStatus_newOk()); }

class Service : public BnOvNfc {
public:
    ndk::OwnedAStatus halNfcCtl(int32_t, const Bytes&, Bytes*) override { return ok(); }
    ndk::OwnedAStatus registerCallback(const std::shared_ptr<IOvNfcClientCallback>&) override {
        return ok();
    }
    ndk::OwnedAStatus unregisterCallback() override { return ok(); }
    ndk::OwnedAStatus getVendorProp(const std::string&, std::string*) override { return ok(); }
    ndk::OwnedAStatus setVendorProp(const std::string&, const std::string&, bool*) override {
        return ok();
    }
    ndk::OwnedAStatus getNfcChipCapability(const std::string&, std::string*) override {
        return ok();
    }
};

class Callback : public BnOvNfcClientCallback {
public:
    ndk::OwnedAStatus sendData(const Bytes&) override { return ok(); }
    ndk::OwnedAStatus sendEvent(NfcEvent, NfcStatus) override { return ok(); }
    ndk::OwnedAStatus OvFetchSystemProp(const Bytes&, Bytes*) override { return ok(); }
};

// A remote view of a plain binder whose class has `descriptor`: a peer of that interface
// as another process would show it.
ndk::SpAIBinder remotePeerOf(const char* descriptor) {
    AIBinder_Class* clazz = AIBinder_Class_define(
            descriptor, [](void* args) { return args; }, [](void*) {},
            [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                return STATUS_UNKNOWN_TRANSACTION;
            });
    ndk::SpAIBinder local(AIBinder_new(clazz, nullptr));
    return ndk::SpAIBinder(ABinderHost_makeRemote(local.rawHandle()));
}

}  // namespace

extern "C" {

// The character storage of both hash strings, as the library built them.
__attribute__((visibility("default"))) void probeHashStorage(const void** nfc,
                                                             const void** callback) {
    *nfc = IOvNfc::hash.data();
    *callback = IOvNfcClientCallback::hash.data();
}

__attribute__((visibility("default"))) bool probeHashesIntact() {
    return IOvNfc::hash == "5e0c19a7b3d2f84c6a91e0d7c35b8f2a46e1d093" &&
           IOvNfcClientCallback::hash == "5e0c19a7b3d2f84c6a91e0d7c35b8f2a46e1d093";
}

__attribute__((visibility("default"))) bool probeInstallDefaults(ReleaseReport report) {
    return IOvNfc::setDefaultImpl(ndk::SharedRefBase::newShared<ReportingNfcDefault>(report)) &&
           IOvNfcClientCallback::setDefaultImpl(
                   ndk::SharedRefBase::newShared<ReportingCallbackDefault>(report));
}

// What a stub and fromBinder of each interface give: whether the stub got a binder, and
// whether fromBinder recognised a remote peer with the interface's descriptor.
__attribute__((visibility("default"))) void probeInterfaces(bool* nfcBinder, bool* nfcFound,
                                                            bool* callbackBinder,
                                                            bool* callbackFound) {
    *nfcBinder = ndk::SharedRefBase::newShared<Service>()->asBinder().rawHandle() != nullptr;
    *callbackBinder = ndk::SharedRefBase::newShared<Callback>()->asBinder().rawHandle() != nullptr;
    *nfcFound = IOvNfc::fromBinder(remotePeerOf(IOvNfc::descriptor)) != nullptr;
    *callbackFound = IOvNfcClientCallback::fromBinder(
                             remotePeerOf(IOvNfcClientCallback::descriptor)) != nullptr;
}

}  // extern "C"
