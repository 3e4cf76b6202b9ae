// What the two stub targets share: a simple service and a simple client callback, and the
// making of one request from a fuzzer's input, sent through a remote view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <test_support/live_counts.h>

#include <aidl/vendor/orvek/hardware/nfc/BnOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/BnOvNfcClientCallback.h>

namespace orvek_fuzz {

using ::aidl::vendor::orvek::hardware::nfc::BnOvNfc;
using ::aidl::vendor::orvek::hardware::nfc::BnOvNfcClientCallback;
using ::aidl::vendor::orvek::hardware::nfc::IOvNfcClientCallback;
using ::aidl::vendor::orvek::hardware::nfc::NfcEvent;
using ::aidl::vendor::orvek::hardware::nfc::NfcStatus;

// A small service: halNfcCtl echoes at most 4096 bytes (command 1 first calls the
// registered callback's three methods), properties live in a map of at most 64 keys of 1
// to 64 characters. Any thread; its state is locked.
class SimpleNfc : public BnOvNfc {
public:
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

    // The callback it starts with and returns to on reset().
    void setInitialCallback(std::shared_ptr<IOvNfcClientCallback> callback);
    // Back to the state it started in: the initial callback, no properties.
    void reset();

private:
    std::mutex mutex_;
    std::shared_ptr<IOvNfcClientCallback> initial_;
    std::shared_ptr<IOvNfcClientCallback> callback_;
    std::map<std::string, std::string> props_;
};

// A client callback that counts what it gets; OvFetchSystemProp answers the request
// reversed, refusing more than 4096 bytes. Any thread.
class SimpleCallback : public BnOvNfcClientCallback {
public:
    ndk::OwnedAStatus sendData(const std::vector<uint8_t>& data) override;
    ndk::OwnedAStatus sendEvent(NfcEvent event, NfcStatus status) override;
    ndk::OwnedAStatus OvFetchSystemProp(const std::vector<uint8_t>& request,
                                        std::vector<uint8_t>* response) override;
};

// What a method answers after its status header when the status is OK.
enum class Result { kNone, kBytes, kString, kBool, kInt32, kPlatform };

struct Method {
    transaction_code_t code;
    Result result;
};

// The binder one target sends requests to (a remote view of a stub's binder), the
// methods the input picks from, and the binders it may put in a request.
struct StubTarget {
    AIBinder* view = nullptr;
    std::vector<Method> methods;
    std::vector<AIBinder*> binders;
};

// Builds one request from the input and sends it. Input: [method byte][flags byte][ops].
// Method: below 0xf0 one of the target's methods, else a raw code (4 more bytes). Flags:
// bit 0 one-way, bit 1 FLAG_CLEAR_BUF, bit 2 FLAG_PRIVATE_VENDOR, bit 3 any more flags (4
// more bytes), bit 4 a parcel without the interface token. Each op (byte % 8): int32,
// an edge int32, bool, string (length byte, 0xff null), byte array (likewise), binder,
// long byte array (16-bit length, one repeated byte), an interface descriptor string.
// A reply that claims STATUS_OK must hold a readable status header and, after an OK one,
// the method's result.
void sendRequest(const StubTarget& target, const uint8_t* data, size_t size);

// Live binders, weak references, parcels and statuses, to compare after each input.
using orvek_test::LiveCounts;

}  // namespace orvek_fuzz
