// The sample NFC client's callback: what the vendor NFC service calls back into.
//
// sendData and sendEvent are recorded and reported; OvFetchSystemProp answers from a small
// table of system properties: the request is a property name in ASCII, the answer its
// value, and an unknown name is EX_SERVICE_SPECIFIC kErrorNoSuchSystemProp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <aidl/vendor/orvek/hardware/nfc/BnOvNfcClientCallback.h>
#include <aidl/vendor/orvek/hardware/nfc/NfcEvent.h>
#include <aidl/vendor/orvek/hardware/nfc/NfcStatus.h>
#include <ndk/binder_auto_utils.h>

namespace orvek::nfc_sample {

// Owns the record of what the service sent. The service calls it on the client's binder
// threads, possibly several at once; the record is guarded by mutex_ and may be read from
// any thread.
class OvNfcClientCallback : public aidl::vendor::orvek::hardware::nfc::BnOvNfcClientCallback {
public:
    using NfcEvent = aidl::vendor::orvek::hardware::nfc::NfcEvent;
    using NfcStatus = aidl::vendor::orvek::hardware::nfc::NfcStatus;

    enum Error : int32_t { kErrorNoSuchSystemProp = 1 };

    struct Event {
        NfcEvent event;
        NfcStatus status;
    };

    // Called once per callback received, on the binder thread that received it, with a
    // line such as "event OPEN_COMPLETE, status OK"; never with mutex_ held.
    explicit OvNfcClientCallback(std::function<void(const std::string&)> report = nullptr);

    // IOvNfcClientCallback
    ndk::OwnedAStatus sendData(const std::vector<uint8_t>& data) override;
    ndk::OwnedAStatus sendEvent(NfcEvent event, NfcStatus status) override;
    ndk::OwnedAStatus OvFetchSystemProp(const std::vector<uint8_t>& request,
                                        std::vector<uint8_t>* answer) override;

    std::vector<Event> events() const;
    std::vector<std::vector<uint8_t>> data() const;
    std::vector<std::string> fetchedProps() const;
    // Callbacks of any kind received so far.
    uint64_t received() const;
    // Waits until received() reaches `count` or the timeout passes; true if reached.
    bool waitForReceived(uint64_t count, std::chrono::milliseconds timeout) const;

private:
    void record(const std::string& line);

    const std::function<void(const std::string&)> report_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;               // guarded by mutex_
    std::vector<std::vector<uint8_t>> data_;  // guarded by mutex_
    std::vector<std::string> fetchedProps_;   // guarded by mutex_
    uint64_t received_ = 0;                   // guarded by mutex_
};

}  // namespace orvek::nfc_sample
