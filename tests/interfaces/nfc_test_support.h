// Test support for the two interfaces: a fixture that checks no platform object outlives
// its test, status descriptions, remote views, recording fakes of a service and a client
// callback, scripted peers and raw transactions crafted with the platform calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <binder_host/testing.h>
#include <gtest/gtest.h>
#include <test_support/live_count_test.h>

#include <aidl/vendor/orvek/hardware/nfc/BnOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/BnOvNfcClientCallback.h>
#include <aidl/vendor/orvek/hardware/nfc/BpOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/BpOvNfcClientCallback.h>
#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/IOvNfcClientCallback.h>
#include <ndk/binder_auto_utils.h>
#include <ndk/binder_interface_utils.h>

namespace nfc_test {

using ::aidl::vendor::orvek::hardware::nfc::BnOvNfc;
using ::aidl::vendor::orvek::hardware::nfc::BnOvNfcClientCallback;
using ::aidl::vendor::orvek::hardware::nfc::BpOvNfc;
using ::aidl::vendor::orvek::hardware::nfc::BpOvNfcClientCallback;
using ::aidl::vendor::orvek::hardware::nfc::IOvNfc;
using ::aidl::vendor::orvek::hardware::nfc::IOvNfcClientCallback;
using ::aidl::vendor::orvek::hardware::nfc::IOvNfcClientCallbackDefault;
using ::aidl::vendor::orvek::hardware::nfc::IOvNfcDefault;
using ::aidl::vendor::orvek::hardware::nfc::NfcEvent;
using ::aidl::vendor::orvek::hardware::nfc::NfcStatus;
using Bytes = std::vector<uint8_t>;

inline constexpr const char* kHash = "5e0c19a7b3d2f84c6a91e0d7c35b8f2a46e1d093";
inline constexpr transaction_code_t kHashCode = 16777214;
inline constexpr transaction_code_t kVersionCode = 16777215;

// ---------------------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------------------

// Fails the test when it leaves a binder, weak reference, parcel or status alive that
// did not exist when it started; every test starts with zeroed call counts, no observer
// and no injected failure.
using PlatformTest = orvek_test::LiveCountTest;

// ---------------------------------------------------------------------------------------
// Statuses
// ---------------------------------------------------------------------------------------

// What a status carries, comparable and printable, so that tests check exact codes.
struct StatusParts {
    binder_exception_t exception = EX_NONE;
    binder_status_t transport = STATUS_OK;  // for EX_TRANSACTION_FAILED
    int32_t serviceSpecific = 0;            // for EX_SERVICE_SPECIFIC
    bool operator==(const StatusParts& other) const {
        return exception == other.exception && transport == other.transport &&
               serviceSpecific == other.serviceSpecific;
    }
};
void PrintTo(const StatusParts& parts, std::ostream* out);

StatusParts partsOf(const AStatus* status);
inline StatusParts partsOf(const ndk::OwnedAStatus& status) { return partsOf(status.rawHandle()); }
inline StatusParts okStatus() { return {}; }
inline StatusParts transportFailure(binder_status_t code) {
    return {EX_TRANSACTION_FAILED, code, 0};
}
inline StatusParts serviceError(int32_t code) { return {EX_SERVICE_SPECIFIC, STATUS_OK, code}; }

inline ndk::OwnedAStatus ok() { return ndk::OwnedAStatus(AStatus_newOk()); }
inline ndk::OwnedAStatus failWith(int32_t serviceSpecific) {
    return ndk::OwnedAStatus(AStatus_fromServiceSpecificError(serviceSpecific));
}

// The codes the platform gives for a read past the end of a parcel and for a read whose
// allocator refuses (a null string or array), measured on a parcel of our own so that
// tests compare against the platform's exact values.
binder_status_t readPastEndCode();
binder_status_t refusedAllocationCode();

std::string hex(const Bytes& bytes);

// ---------------------------------------------------------------------------------------
// Binders
// ---------------------------------------------------------------------------------------

// A remote view of `local`, as another process would see it.
inline ndk::SpAIBinder remoteView(const ndk::SpAIBinder& local) {
    return ndk::SpAIBinder(ABinderHost_makeRemote(local.rawHandle()));
}

// ---------------------------------------------------------------------------------------
// Recording fakes
// ---------------------------------------------------------------------------------------

// A log of the calls an object received, as text such as "getVendorProp(key)", safe to
// append to from several threads.
class CallRecord {
public:
    void add(std::string call);
    std::vector<std::string> calls() const;

private:
    mutable std::mutex mutex;
    std::vector<std::string> recorded;  // guarded by mutex
};

// A vendor NFC service that records every call and answers what the test set before the
// calls: `status` for every method (OK by default) and the results below. It keeps the
// callback of registerCallback until unregisterCallback. Its answers may not be changed
// while calls run.
class FakeNfcService : public BnOvNfc {
public:
    // IOvNfc
    ndk::OwnedAStatus halNfcCtl(int32_t command, const Bytes& request, Bytes* response) override;
    ndk::OwnedAStatus registerCallback(
            const std::shared_ptr<IOvNfcClientCallback>& callback) override;
    ndk::OwnedAStatus unregisterCallback() override;
    ndk::OwnedAStatus getVendorProp(const std::string& key, std::string* value) override;
    ndk::OwnedAStatus setVendorProp(const std::string& key, const std::string& value,
                                    bool* stored) override;
    ndk::OwnedAStatus getNfcChipCapability(const std::string& query,
                                           std::string* capability) override;

    std::vector<std::string> calls() const { return record.calls(); }
    std::shared_ptr<IOvNfcClientCallback> callback() const;

    std::function<ndk::OwnedAStatus()> status = ok;
    Bytes halResponse = {0x90, 0x00};
    std::string vendorValue = "value";
    // Left unset by default: the handler must send the false it started with.
    bool setStoredTo = false;
    bool touchStored = false;
    std::string capability = "capability";

private:
    CallRecord record;
    mutable std::mutex callbackMutex;
    std::shared_ptr<IOvNfcClientCallback> registered;  // guarded by callbackMutex
};

// An NFC client's callback that records every call and answers `status` (OK by default)
// and `systemProp`.
class FakeClientCallback : public BnOvNfcClientCallback {
public:
    // IOvNfcClientCallback
    ndk::OwnedAStatus sendData(const Bytes& data) override;
    ndk::OwnedAStatus sendEvent(NfcEvent event, NfcStatus status) override;
    ndk::OwnedAStatus OvFetchSystemProp(const Bytes& request, Bytes* response) override;

    std::vector<std::string> calls() const { return record.calls(); }

    std::function<ndk::OwnedAStatus()> status = ok;
    Bytes systemProp = {0x01, 0x02, 0x03};

private:
    CallRecord record;
};

// ---------------------------------------------------------------------------------------
// Scripted peers
// ---------------------------------------------------------------------------------------

// A local binder of a test class with an interface's descriptor, whose transactions are
// answered by `answer`. Seen through a remote view it plays a service or a client for a
// proxy, so that a test controls every byte and code a proxy receives. `answer` may run
// on several threads at once.
class ScriptedPeer {
public:
    using Answer = std::function<binder_status_t(transaction_code_t code, const AParcel* request,
                                                 AParcel* reply)>;

    ScriptedPeer(const char* descriptor, Answer answer);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // A remote view of the peer; each call makes a new holder of the same view.
    ndk::SpAIBinder remote() const { return remoteBinder; }
    int transactions() const { return received.load(); }
    std::vector<transaction_code_t> codes() const;

private:
    static binder_status_t onTransact(AIBinder* binder, transaction_code_t code,
                                      const AParcel* request, AParcel* reply);

    Answer answer;
    std::atomic<int> received{0};
    mutable std::mutex codesMutex;
    std::vector<transaction_code_t> receivedCodes;  // guarded by codesMutex
    ndk::SpAIBinder localBinder;
    ndk::SpAIBinder remoteBinder;
};

// ---------------------------------------------------------------------------------------
// Raw transactions
// ---------------------------------------------------------------------------------------

// The outcome of a request crafted by hand: the transaction's result and the reply.
struct RawReply {
    binder_status_t result = STATUS_OK;
    ndk::OwnedAParcel reply;

    // True when the reply holds no data at all.
    bool empty() const;
};

// Sends a request to `remote`, a remote view of a local binder of class `clazz`: the
// platform writes the interface token, `writeFields` the rest. Two-way, with the flags
// word the library's proxies use.
RawReply rawTransact(const ndk::SpAIBinder& remote, const AIBinder_Class* clazz,
                     transaction_code_t code, const std::function<void(AParcel*)>& writeFields);

// Readers of a reply's fields, each failing the test when the read fails.
StatusParts readStatusHeader(const AParcel* reply);
Bytes readBytes(const AParcel* reply);
std::string readString(const AParcel* reply);
int32_t readInt32(const AParcel* reply);
bool readBool(const AParcel* reply);
// True when nothing is left to read in the reply.
bool atEnd(const AParcel* reply);

}  // namespace nfc_test
