// IOvNfcClientCallback: the interface an NFC client implements so that the vendor NFC
// service can reach it, and its default class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <ndk/binder_auto_utils.h>
#include <ndk/binder_interface_utils.h>

#include <aidl/vendor/orvek/hardware/nfc/NfcEvent.h>
#include <aidl/vendor/orvek/hardware/nfc/NfcStatus.h>
#include <aidl/vendor/orvek/hardware/nfc/export.h>

namespace aidl::vendor::orvek::hardware::nfc {

// Holds no state: an object of the interface is the client's callback (on
// BnOvNfcClientCallback), a proxy for a remote one (BpOvNfcClientCallback) or a default
// (IOvNfcClientCallbackDefault), always a shared object. The methods may be called on
// any thread and, for one object, on several at once. The statics may be used from any
// thread, except that the default implementation is installed before any proxy of this
// interface may fall back on it and is not replaced while one may.
class ORVEK_NFC_EXPORT IOvNfcClientCallback : public ndk::ICInterface {
public:
    // "vendor.orvek.hardware.nfc.IOvNfcClientCallback", also the token of every request.
    static const char* const descriptor;
    static constexpr int32_t version = 1;
    // One instance in the process, shared by every module that includes this header:
    // the first of them to load builds it.
    inline static const std::string hash = "5e0c19a7b3d2f84c6a91e0d7c35b8f2a46e1d093";

    IOvNfcClientCallback();
    ~IOvNfcClientCallback() override;

    // The interface behind `binder`: the local object itself, a new proxy for a remote
    // binder, or empty when the binder does not carry this interface.
    static std::shared_ptr<IOvNfcClientCallback> fromBinder(const ndk::SpAIBinder& binder);
    // Writes the instance's binder, or a null binder for an empty reference.
    static binder_status_t writeToParcel(AParcel* parcel,
                                         const std::shared_ptr<IOvNfcClientCallback>& instance);
    // Replaces `*instance` with the interface behind the binder read; on a failed read it
    // keeps its previous value. A null binder, or one of another interface, gives an
    // empty reference and STATUS_OK.
    static binder_status_t readFromParcel(const AParcel* parcel,
                                          std::shared_ptr<IOvNfcClientCallback>* instance);
    // Installs the object proxies fall back on when the peer does not know a method.
    // An empty reference is refused (false) and leaves the installed one in place.
    static bool setDefaultImpl(const std::shared_ptr<IOvNfcClientCallback>& impl);
    // The installed default itself, not a copy.
    static const std::shared_ptr<IOvNfcClientCallback>& getDefaultImpl();

    virtual ndk::OwnedAStatus sendData(const std::vector<uint8_t>& data) = 0;
    virtual ndk::OwnedAStatus sendEvent(NfcEvent event, NfcStatus status) = 0;
    virtual ndk::OwnedAStatus OvFetchSystemProp(const std::vector<uint8_t>& request,
                                                std::vector<uint8_t>* response) = 0;
    virtual ndk::OwnedAStatus getInterfaceVersion(int32_t* out) = 0;
    virtual ndk::OwnedAStatus getInterfaceHash(std::string* out) = 0;

private:
    // The load-time work of the library releases the default at exit.
    friend struct IOvNfcClientCallbackRegistration;

    // Empty until setDefaultImpl installs an object; holds it until it is replaced or
    // the library is unloaded. No lock: see the class comment.
    static std::shared_ptr<IOvNfcClientCallback> default_impl;
};

// A default whose interface methods all answer STATUS_UNKNOWN_TRANSACTION and touch
// nothing; the version is 0 and the hash empty. It has no binder. Derive from it to
// answer some methods when a peer predates them. Any thread may call it.
class ORVEK_NFC_EXPORT IOvNfcClientCallbackDefault : public IOvNfcClientCallback {
public:
    // IOvNfcClientCallback
    ndk::OwnedAStatus sendData(const std::vector<uint8_t>& data) override;
    ndk::OwnedAStatus sendEvent(NfcEvent event, NfcStatus status) override;
    ndk::OwnedAStatus OvFetchSystemProp(const std::vector<uint8_t>& request,
                                        std::vector<uint8_t>* response) override;
    ndk::OwnedAStatus getInterfaceVersion(int32_t* out) override;
    ndk::OwnedAStatus getInterfaceHash(std::string* out) override;

    // ndk::ICInterface
    ndk::SpAIBinder asBinder() override;
    bool isRemote() override;
};

}  // namespace aidl::vendor::orvek::hardware::nfc
