// BpOvNfcClientCallback: the service's view of a client's remote callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <ndk/binder_auto_utils.h>
#include <ndk/binder_interface_utils.h>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfcClientCallback.h>
#include <aidl/vendor/orvek/hardware/nfc/export.h>

namespace aidl::vendor::orvek::hardware::nfc {

// Owns one strong reference to the remote binder for its whole life (in its
// ndk::BpCInterface base) and the remote's version and hash once they have been read.
// Each call is one two-way transaction (sendData and sendEvent wait for the client's
// status too), or none when a cached answer exists; a peer that does not know a method
// makes the call fall back on IOvNfcClientCallback's installed default. Any number of
// threads may call one proxy at once; only hash queries are serialised.
class ORVEK_NFC_EXPORT BpOvNfcClientCallback : public ndk::BpCInterface<IOvNfcClientCallback> {
public:
    // Takes its own strong reference to `binder`; sends nothing.
    explicit BpOvNfcClientCallback(const ndk::SpAIBinder& binder);
    ~BpOvNfcClientCallback() override;

    // IOvNfcClientCallback
    ndk::OwnedAStatus sendData(const std::vector<uint8_t>& data) override;
    ndk::OwnedAStatus sendEvent(NfcEvent event, NfcStatus status) override;
    ndk::OwnedAStatus OvFetchSystemProp(const std::vector<uint8_t>& request,
                                        std::vector<uint8_t>* response) override;
    ndk::OwnedAStatus getInterfaceVersion(int32_t* out) override;
    ndk::OwnedAStatus getInterfaceHash(std::string* out) override;

private:
    // -1 until the remote's version has been read; a remote answering -1 is asked again.
    // Read and written as a whole without a lock.
    std::atomic<int32_t> cachedVersion{-1};
    // "-1" until the remote's hash has been read; a remote answering "-1" is asked again.
    std::string cachedHash{"-1"};  // guarded by cachedHashLock
    // Held across a whole hash query, its transaction and fallback included.
    std::mutex cachedHashLock;
};

}  // namespace aidl::vendor::orvek::hardware::nfc
