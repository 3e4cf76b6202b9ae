/*
 * Gives the interface tests their building blocks: it turns platform statuses into comparable
 * values, measures platform error codes, and supplies recording fakes, scripted binders and
 * hand-made transactions. A fake logs a call first, then fills the out value and returns whatever
 * its `status` function makes. A scripted peer goes through the platform instead: a transaction on
 * its remote view lands in `onTransact`, which finds the peer through the binder's user data,
 * counts the call and hands it to the test's answer. `rawTransact` covers the opposite side,
 * sending a crafted request whose reply the read helpers then take apart in the order it was
 * written.
 */
#include "nfc_test_support.h"

#include <cstdio>
#include <iterator>

namespace nfc_test {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `StatusParts`.
void PrintTo(const StatusParts& parts, std::ostream* out) {
    *out << "{exception " << parts.exception << ", transport " << parts.transport
         << ", service-specific " << parts.serviceSpecific << "}";
}

StatusParts partsOf(const AStatus* status) {
    if (status == nullptr) {
        // The default parts returned next equal `okStatus()`, so this recorded failure is what
        // keeps a missing status from passing as success.
        ADD_FAILURE() << "no status at all";
        return {};
    }
    StatusParts parts;
    parts.exception = AStatus_getExceptionCode(status);
    // Each detail code is read just for the exception it belongs to. The other fields keep their
    // defaults, so equality with `transportFailure` or `serviceError` compares like with like.
    if (parts.exception == EX_TRANSACTION_FAILED) {
        parts.transport = AStatus_getStatus(status);
    }
    if (parts.exception == EX_SERVICE_SPECIFIC) {
        parts.serviceSpecific = AStatus_getServiceSpecificError(status);
    }
    EXPECT_EQ(AStatus_isOk(status), parts.exception == EX_NONE);
    return parts;
}

binder_status_t readPastEndCode() {
    ndk::OwnedAParcel parcel(AParcel_create());
    int32_t value = 0;
    // Nothing was written to the parcel, so reading four bytes runs past its end at once.
    return AParcel_readInt32(parcel.rawHandle(), &value);
}

binder_status_t refusedAllocationCode() {
    ndk::OwnedAParcel parcel(AParcel_create());
    // A null pointer with length -1 writes a null string.
    AParcel_writeString(parcel.rawHandle(), nullptr, -1);
    // Without the rewind the read would start behind the string and yield the past-the-end code
    // instead of the refusal.
    AParcel_setDataPosition(parcel.rawHandle(), 0);
    return AParcel_readString(parcel.rawHandle(), nullptr,
                              [](void*, int32_t, char**) { return false; });
}

std::string hex(const Bytes& bytes) {
    std::string text = "[";
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Room for a separator, two digits and the terminator. The bytes {0x90, 0x00} become "[90
        // 00]", and an empty vector becomes "[]".
        char digits[4];
        std::snprintf(digits, sizeof digits, "%s%02x", i == 0 ? "" : " ", bytes[i]);
        text += digits;
    }
    return text + "]";
}

// ---------------------------------------------------------------------------------------

void CallRecord::add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back(std::move(call));
}

std::vector<std::string> CallRecord::calls() const {
    std::lock_guard<std::mutex> lock(mutex);
    // The copy is made under the lock, so a test can look through it while other threads go on
    // adding.
    return recorded;
}

ndk::OwnedAStatus FakeNfcService::halNfcCtl(int32_t command, const Bytes& request,
                                            Bytes* response) {
    // Logged before answering, so a call that is told to fail shows up too. Command 1 with the
    // byte 2 reads "halNfcCtl(1,[02])".
    record.add("halNfcCtl(" + std::to_string(command) + "," + hex(request) + ")");
    *response = halResponse;
    // `status` is a function because an owned status is handed over to the caller, so each call
    // needs a new one.
    return status();
}

ndk::OwnedAStatus FakeNfcService::registerCallback(
        const std::shared_ptr<IOvNfcClientCallback>& callback) {
    record.add(callback == nullptr ? "registerCallback(null)" : "registerCallback(callback)");
    std::lock_guard<std::mutex> lock(callbackMutex);
    // A null callback is stored like any other and replaces the previous one.
    registered = callback;
    return status();
}

ndk::OwnedAStatus FakeNfcService::unregisterCallback() {
    record.add("unregisterCallback()");
    // Declared outside the locked block, so the last reference may be dropped after
    // `callbackMutex` is free and the callback's destructor does not run under it.
    std::shared_ptr<IOvNfcClientCallback> released;
    {
        std::lock_guard<std::mutex> lock(callbackMutex);
        released = std::move(registered);
    }
    return status();
}

ndk::OwnedAStatus FakeNfcService::getVendorProp(const std::string& key, std::string* value) {
    record.add("getVendorProp(" + key + ")");
    *value = vendorValue;
    return status();
}

ndk::OwnedAStatus FakeNfcService::setVendorProp(const std::string& key, const std::string& value,
                                                bool* stored) {
    record.add("setVendorProp(" + key + "," + value + ")");
    // `setStoredTo` has an effect only together with `touchStored`; otherwise the caller's own
    // initial value stays visible.
    if (touchStored) {
        *stored = setStoredTo;
    }
    return status();
}

// The out parameter is called `answer` here because the name `capability` would hide the member
// that is copied into it.
ndk::OwnedAStatus FakeNfcService::getNfcChipCapability(const std::string& query,
                                                       std::string* answer) {
    record.add("getNfcChipCapability(" + query + ")");
    *answer = capability;
    return status();
}

std::shared_ptr<IOvNfcClientCallback> FakeNfcService::callback() const {
    std::lock_guard<std::mutex> lock(callbackMutex);
    return registered;
}

ndk::OwnedAStatus FakeClientCallback::sendData(const Bytes& data) {
    record.add("sendData(" + hex(data) + ")");
    return status();
}

ndk::OwnedAStatus FakeClientCallback::sendEvent(NfcEvent event, NfcStatus eventStatus) {
    // Both enums are logged as their numeric values, so expected strings in tests must use
    // numbers.
    record.add("sendEvent(" + std::to_string(static_cast<int32_t>(event)) + "," +
               std::to_string(static_cast<int32_t>(eventStatus)) + ")");
    return status();
}

ndk::OwnedAStatus FakeClientCallback::OvFetchSystemProp(const Bytes& request, Bytes* response) {
    record.add("OvFetchSystemProp(" + hex(request) + ")");
    *response = systemProp;
    return status();
}

// ---------------------------------------------------------------------------------------

namespace {

// One class per descriptor, defined on first use and kept for the process.
const AIBinder_Class* scriptedClass(const char* descriptor, AIBinder_Class_onTransact onTransact) {
    static std::mutex mutex;
    static std::vector<std::pair<std::string, AIBinder_Class*>> classes;
    // Held across the search and the definition, so two threads cannot define the same descriptor
    // twice.
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [name, clazz] : classes) {
        if (name == descriptor) {
            return clazz;
        }
    }
    // The create hook passes its argument through as the binder's user data, and the destroy hook
    // is empty because the peer is not owned by its binder. For a known descriptor the stored
    // class is returned and `onTransact` is not looked at.
    AIBinder_Class* clazz = AIBinder_Class_define(
            descriptor, [](void* args) { return args; }, [](void*) {}, onTransact);
    classes.emplace_back(descriptor, clazz);
    return clazz;
}

}  // namespace

// The binder keeps this object's address, so a peer must stay where it is and outlive every
// transaction sent to it. The remote view is made from the local binder, which therefore has to be
// declared first.
ScriptedPeer::ScriptedPeer(const char* descriptor, Answer answerWith)
    : answer(std::move(answerWith)),
      localBinder(AIBinder_new(scriptedClass(descriptor, &ScriptedPeer::onTransact), this)),
      remoteBinder(ABinderHost_makeRemote(localBinder.rawHandle())) {}

ScriptedPeer::~ScriptedPeer() = default;

std::vector<transaction_code_t> ScriptedPeer::codes() const {
    std::lock_guard<std::mutex> lock(codesMutex);
    return receivedCodes;
}

binder_status_t ScriptedPeer::onTransact(AIBinder* binder, transaction_code_t code,
                                         const AParcel* request, AParcel* reply) {
    auto* peer = static_cast<ScriptedPeer*>(AIBinder_getUserData(binder));
    // Count and code are noted before the answer runs, so refused transactions are included.
    ++peer->received;
    {
        // Released before the answer is called, because an answer may block while another
        // transaction has to get in.
        std::lock_guard<std::mutex> lock(peer->codesMutex);
        peer->receivedCodes.push_back(code);
    }
    return peer->answer(code, request, reply);
}

// ---------------------------------------------------------------------------------------

bool RawReply::empty() const {
    return reply.rawHandle() == nullptr || AParcel_getDataSize(reply.rawHandle()) == 0;
}

RawReply rawTransact(const ndk::SpAIBinder& remote, const AIBinder_Class* clazz,
                     transaction_code_t code, const std::function<void(AParcel*)>& writeFields) {
    RawReply outcome;
    // The platform needs the class on the remote to know which interface token to write when the
    // request is prepared.
    EXPECT_TRUE(AIBinder_associateClass(remote.rawHandle(), clazz));
    ndk::OwnedAParcel request;
    EXPECT_EQ(AIBinder_prepareTransaction(remote.rawHandle(), request.outParam()), STATUS_OK);
    writeFields(request.rawHandle());
    // The transaction consumes the request parcel. Its result is passed on unchecked, since a
    // failure may be what the caller wants to see.
    outcome.result = AIBinder_transact(remote.rawHandle(), code, request.outParam(),
                                       outcome.reply.outParam(), FLAG_PRIVATE_VENDOR);
    return outcome;
}

StatusParts readStatusHeader(const AParcel* reply) {
    ndk::OwnedAStatus status;
    EXPECT_EQ(AParcel_readStatusHeader(reply, status.outParam()), STATUS_OK);
    // A failed read leaves no status. Returning a transport failure keeps the result from
    // comparing equal to `okStatus()`.
    if (status.rawHandle() == nullptr) {
        return transportFailure(STATUS_UNKNOWN_ERROR);
    }
    return partsOf(status);
}

Bytes readBytes(const AParcel* reply) {
    Bytes bytes;
    EXPECT_EQ(AParcel_readByteArray(reply, &bytes,
                                    [](void* data, int32_t length, int8_t** buffer) {
                                        // A null array arrives with length -1. Refusing it makes
                                        // the read fail, and the test with it.
                                        if (length < 0) return false;
                                        auto* target = static_cast<Bytes*>(data);
                                        target->resize(static_cast<size_t>(length));
                                        *buffer = reinterpret_cast<int8_t*>(target->data());
                                        return true;
                                    }),
              STATUS_OK);
    return bytes;
}

std::string readString(const AParcel* reply) {
    std::string text;
    EXPECT_EQ(AParcel_readString(reply, &text,
                                 [](void* data, int32_t length, char** buffer) {
                                     // The length includes the terminator, so even an empty string
                                     // has length 1; a null string has -1 and is refused.
                                     if (length <= 0) return false;
                                     auto* target = static_cast<std::string*>(data);
                                     // "filled" arrives with length 7 and the string is sized to
                                     // 6; the seventh character lands on the string's own
                                     // terminator.
                                     target->resize(static_cast<size_t>(length) - 1);
                                     *buffer = target->data();
                                     return true;
                                 }),
              STATUS_OK);
    return text;
}

int32_t readInt32(const AParcel* reply) {
    int32_t value = 0;
    EXPECT_EQ(AParcel_readInt32(reply, &value), STATUS_OK);
    return value;
}

bool readBool(const AParcel* reply) {
    bool value = false;
    EXPECT_EQ(AParcel_readBool(reply, &value), STATUS_OK);
    return value;
}

bool atEnd(const AParcel* reply) {
    return AParcel_getDataPosition(reply) == AParcel_getDataSize(reply);
}

}  // namespace nfc_test
