// BpOvNfc: the client's view of a remote IOvNfc.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ndk/binder_auto_utils.h>
#include <ndk/binder_interface_utils.h>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/export.h>

namespace aidl::vendor::orvek::hardware::nfc {

// Owns one strong reference to the remote binder for its whole life (in its
// ndk::BpCInterface base) and the remote's version and hash once they have been read.
// Each call is one two-way transaction, or none when a cached answer exists; a peer that
// does not know a method makes the call fall back on IOvNfc's installed default. Any
// number of threads may call one proxy at once; only hash queries are serialised.
class ORVEK_NFC_EXPORT BpOvNfc : public ndk::BpCInterface<IOvNfc> {
public:
    // Takes its own strong reference to `binder`; sends nothing.
    explicit BpOvNfc(const ndk::SpAIBinder& binder);
    ~BpOvNfc() override;

    // IOvNfc
    ndk::OwnedAStatus halNfcCtl(int32_t command, const std::vector<uint8_t>& request,
                                std::vector<uint8_t>* response) override;
    ndk::OwnedAStatus registerCallback(
            const std::shared_ptr<IOvNfcClientCallback>& callback) override;
    ndk::OwnedAStatus unregisterCallback() override;
    ndk::OwnedAStatus getVendorProp(const std::string& key, std::string* value) override;
    ndk::OwnedAStatus setVendorProp(const std::string& key, const std::string& value,
                                    bool* stored) override;
    ndk::OwnedAStatus getNfcChipCapability(const std::string& query,
                                           std::string* capability) override;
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
