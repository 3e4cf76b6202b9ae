// The services the library benchmarks call: an IOvNfc that echoes halNfcCtl's bytes and a
// callback that accepts every event, doing no more work than the raw floors' handlers, so
// that a ratio charges the library alone. Stateless: any thread, any number at once.
#pragma once

#include <aidl/vendor/orvek/hardware/nfc/BnOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/BnOvNfcClientCallback.h>

namespace orvek_bench {

class EchoNfc : public aidl::vendor::orvek::hardware::nfc::BnOvNfc {
public:
    // IOvNfc
    ndk::OwnedAStatus halNfcCtl(int32_t value, const std::vector<uint8_t>& in,
                                std::vector<uint8_t>* out) override;
    ndk::OwnedAStatus registerCallback(
            const std::shared_ptr<aidl::vendor::orvek::hardware::nfc::IOvNfcClientCallback>&
                    callback) override;
    ndk::OwnedAStatus unregisterCallback() override;
    ndk::OwnedAStatus getVendorProp(const std::string& key, std::string* value) override;
    ndk::OwnedAStatus setVendorProp(const std::string& key, const std::string& value,
                                    bool* done) override;
    ndk::OwnedAStatus getNfcChipCapability(const std::string& query, std::string* answer) override;
};

class QuietCallback : public aidl::vendor::orvek::hardware::nfc::BnOvNfcClientCallback {
public:
    // IOvNfcClientCallback
    ndk::OwnedAStatus sendData(const std::vector<uint8_t>& data) override;
    ndk::OwnedAStatus sendEvent(aidl::vendor::orvek::hardware::nfc::NfcEvent event,
                                aidl::vendor::orvek::hardware::nfc::NfcStatus status) override;
    ndk::OwnedAStatus OvFetchSystemProp(const std::vector<uint8_t>& in,
                                        std::vector<uint8_t>* out) override;
};

}  // namespace orvek_bench
