#include "OvNfcClientCallback.h"

#include <map>
#include <utility>

#include <android/binder_status.h>

#include "Hex.h"
#include "NfcText.h"
#include "StatusText.h"

namespace orvek::nfc_sample {

namespace {

const std::map<std::string, std::string>& systemProperties() {
    // Allocated once and not freed, so binder threads can still read it while the process runs its
    // static destructors.
    static const auto* const kProperties = new std::map<std::string, std::string>{
            {"ro.build.version.sdk", "34"},
            {"ro.product.model", "Orvek host"},
            {"ro.boot.hardware", "orvek_x86_64"},
            {"persist.sys.nfc.enabled", "1"},
    };
    return *kProperties;
}

}  // namespace

OvNfcClientCallback::OvNfcClientCallback(std::function<void(const std::string&)> report)
    : report_(std::move(report)) {}

// Call without mutex_ held: it locks the mutex itself, and report_ may then use the accessors.
void OvNfcClientCallback::record(const std::string& line) {
    // Reported before it counts, so that whoever waits for the count also sees the report.
    if (report_) report_(line);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++received_;
    }
    changed_.notify_all();
}

ndk::OwnedAStatus OvNfcClientCallback::sendData(const std::vector<uint8_t>& data) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.push_back(data);
    }
    record("data " + formatHex(data) + " (" + std::to_string(data.size()) + " bytes)");
    return ndk::OwnedAStatus(AStatus_newOk());
}

ndk::OwnedAStatus OvNfcClientCallback::sendEvent(NfcEvent event, NfcStatus status) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(Event{event, status});
    }
    record("event " + eventName(event) + ", status " + statusName(status));
    return ndk::OwnedAStatus(AStatus_newOk());
}

ndk::OwnedAStatus OvNfcClientCallback::OvFetchSystemProp(const std::vector<uint8_t>& request,
                                                         std::vector<uint8_t>* answer) {
    const std::string name = textOf(request);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fetchedProps_.push_back(name);
    }
    auto it = systemProperties().find(name);
    if (it == systemProperties().end()) {
        ndk::OwnedAStatus refused(AStatus_fromServiceSpecificErrorWithMessage(
                kErrorNoSuchSystemProp, ("no system property " + formatBytes(request)).c_str()));
        // The answer by name, as the service will see it.
        record("system property " + formatBytes(request) + " asked for: unknown, answered " +
               describeStatus(refused.rawHandle()));
        return refused;
    }
    *answer = bytesOf(it->second);
    record("system property " + formatBytes(request) + " asked for: answered \"" + it->second +
           "\"");
    return ndk::OwnedAStatus(AStatus_newOk());
}

// Returns a copy, so the caller can walk it while callbacks keep arriving. Separate accessor calls
// are separate snapshots.
std::vector<OvNfcClientCallback::Event> OvNfcClientCallback::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::vector<uint8_t>> OvNfcClientCallback::data() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

std::vector<std::string> OvNfcClientCallback::fetchedProps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fetchedProps_;
}

uint64_t OvNfcClientCallback::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// `count` is a total since construction, not a number of further callbacks: after 3 callbacks,
// waiting for 4 needs one more, while 3 or 0 returns true at once.
bool OvNfcClientCallback::waitForReceived(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_ >= count; });
}

}  // namespace orvek::nfc_sample
