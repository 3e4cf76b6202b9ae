/*
 * Turns a fuzzer's bytes into one transaction on a stub and checks the outcome, and implements the
 * simple service and callback that answer such requests. sendRequest() reads a method pick and
 * flag bits, then lets writeOp() add one value to the parcel per op until the input runs out.
 * After the transaction, checkReply() holds the reply against the result the method table
 * promises. SimpleNfc keeps its callback and properties under one mutex and calls the callback
 * without holding it. Its reset() restores the starting state, so that one input leaves nothing
 * for the next.
 */
#include "stub_requests.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <binder_host/testing.h>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>

#include "fuzz_input.h"
#include "parcel_allocators.h"

namespace orvek_fuzz {
namespace {

using ::aidl::vendor::orvek::hardware::nfc::IOvNfc;

// kEdges in writeOp() holds 64, 65, 4096 and 4097, the numbers on either side of these limits;
// keep them in step.
constexpr size_t kMaxPayload = 4096;
constexpr size_t kMaxProps = 64;
constexpr size_t kMaxKey = 64;

ndk::OwnedAStatus ok() { return ndk::OwnedAStatus(AStatus_newOk()); }
ndk::OwnedAStatus illegalArgument() {
    return ndk::OwnedAStatus(AStatus_fromExceptionCode(EX_ILLEGAL_ARGUMENT));
}

// Reads what a method answers after an OK status header; false when it is not there.
bool readResult(const AParcel* reply, Result result) {
    // kNone and kPlatform read nothing from the reply.
    switch (result) {
        case Result::kNone:
        case Result::kPlatform:
            return true;
        case Result::kBytes: {
            std::vector<uint8_t> bytes;
            return AParcel_readByteArray(reply, &bytes, allocateBytes) == STATUS_OK;
        }
        case Result::kString: {
            std::string text;
            return AParcel_readString(reply, &text, allocateString) == STATUS_OK;
        }
        case Result::kBool: {
            bool value;
            return AParcel_readBool(reply, &value) == STATUS_OK;
        }
        case Result::kInt32: {
            int32_t value;
            return AParcel_readInt32(reply, &value) == STATUS_OK;
        }
    }
    return false;
}

// Platform codes and arbitrary ones have no agreed reply, so theirs is not read. For the rest an
// error status, such as illegalArgument(), is a valid answer and ends the check; only an OK status
// must be followed by a result.
void checkReply(const AParcel* reply, Result result) {
    if (result == Result::kPlatform) return;
    AStatus* status = nullptr;
    require(AParcel_readStatusHeader(reply, &status) == STATUS_OK,
            "a reply that claims STATUS_OK holds a status header");
    // Kept in a local because the status is deleted before the result is read.
    const bool methodOk = AStatus_isOk(status);
    AStatus_delete(status);
    if (methodOk) require(readResult(reply, result), "an OK status is followed by the result");
}

// Takes at least the op byte from an input that is not empty, which is what ends the loop in
// sendRequest(). The statuses of the writes are ignored: whatever the parcel holds afterwards is
// sent.
void writeOp(FuzzInput& input, const StubTarget& target, AParcel* parcel) {
    static constexpr int32_t kEdges[] = {0,
                                         1,
                                         -1,
                                         2,
                                         std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max(),
                                         4096,
                                         4097,
                                         64,
                                         65,
                                         0x7ffffff0};
    const uint8_t op = input.take<uint8_t>();
    switch (op % 8) {
        case 0:
            AParcel_writeInt32(parcel, input.take<int32_t>());
            break;
        case 1:
            // There are 11 edges, so an operand of 12 picks index 1, the value 1.
            AParcel_writeInt32(parcel, kEdges[input.take<uint8_t>() % std::size(kEdges)]);
            break;
        case 2:
            AParcel_writeBool(parcel, input.take<uint8_t>() & 1);
            break;
        case 3:
        case 4: {
            const uint8_t length = input.take<uint8_t>();
            size_t taken = 0;
            // A length of 0xff stands for null, written with length -1. A length of 0 keeps a
            // pointer that is not null and so writes an empty value. If the input ends early,
            // `taken` is smaller than `length` and only the bytes present are written.
            const uint8_t* bytes = length == 0xff ? nullptr : input.bytes(length, &taken);
            if (op % 8 == 3) {
                AParcel_writeString(parcel, reinterpret_cast<const char*>(bytes),
                                    bytes == nullptr ? -1 : static_cast<int32_t>(taken));
            } else {
                AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(bytes),
                                       bytes == nullptr ? -1 : static_cast<int32_t>(taken));
            }
            break;
        }
        case 5: {
            // The extra choice is null. With five binders an operand of 5 picks the last one and 6
            // wraps round to null.
            const size_t choice = input.take<uint8_t>() % (target.binders.size() + 1);
            AParcel_writeStrongBinder(parcel, choice == 0 ? nullptr : target.binders[choice - 1]);
            break;
        }
        case 6: {
            const uint16_t length = input.take<uint16_t>();
            // Three operand bytes make an array of up to 65535 equal bytes. This is how a short
            // input gets past kMaxPayload, which one op 4 with its 254 bytes at most cannot.
            const std::vector<int8_t> bytes(length, input.take<int8_t>());
            AParcel_writeByteArray(parcel, bytes.data(), static_cast<int32_t>(bytes.size()));
            break;
        }
        case 7: {
            // Writes an interface name as a string, which acts as the token when it comes first in
            // a parcel made without one.
            const char* descriptor = (input.take<uint8_t>() & 1) ? IOvNfc::descriptor
                                                                 : IOvNfcClientCallback::descriptor;
            AParcel_writeString(parcel, descriptor, static_cast<int32_t>(std::strlen(descriptor)));
            break;
        }
    }
}

}  // namespace

// ---- SimpleNfc ----

ndk::OwnedAStatus SimpleNfc::halNfcCtl(int32_t command, const std::vector<uint8_t>& request,
                                       std::vector<uint8_t>* response) {
    if (request.size() > kMaxPayload) return illegalArgument();
    std::shared_ptr<IOvNfcClientCallback> callback;
    {
        // The callback is copied under the lock and called after it is released. The call may come
        // back into this service, and a method that takes mutex_ would then block for good.
        std::lock_guard<std::mutex> lock(mutex_);
        callback = callback_;
    }
    // Only command 1 calls back. The three statuses and `fetched` are ignored, so a dead callback
    // or one of another interface does not change the answer.
    if (command == 1 && callback != nullptr) {
        callback->sendEvent(static_cast<NfcEvent>(request.size()), static_cast<NfcStatus>(0));
        callback->sendData(request);
        std::vector<uint8_t> fetched;
        callback->OvFetchSystemProp(request, &fetched);
    }
    *response = request;
    return ok();
}

ndk::OwnedAStatus SimpleNfc::registerCallback(
        const std::shared_ptr<IOvNfcClientCallback>& callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Null is accepted and has the effect of unregisterCallback().
    callback_ = callback;
    return ok();
}

ndk::OwnedAStatus SimpleNfc::unregisterCallback() {
    std::lock_guard<std::mutex> lock(mutex_);
    // `initial_` stays, so reset() can bring the first callback back.
    callback_ = nullptr;
    return ok();
}

ndk::OwnedAStatus SimpleNfc::getVendorProp(const std::string& key, std::string* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = props_.find(key);
    // An unknown key is a service-specific error, and `value` is left as it was.
    if (it == props_.end()) return ndk::OwnedAStatus(AStatus_fromServiceSpecificError(1));
    *value = it->second;
    return ok();
}

ndk::OwnedAStatus SimpleNfc::setVendorProp(const std::string& key, const std::string& value,
                                           bool* stored) {
    if (key.empty() || key.size() > kMaxKey || value.size() > kMaxPayload) {
        return illegalArgument();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    *stored = props_.size() < kMaxProps || props_.count(key) > 0;
    // With kMaxProps keys stored, a new key is refused through `stored` while the status stays OK;
    // a key already there can still be given a new value.
    if (*stored) props_[key] = value;
    return ok();
}

// At most 64 characters of the query are echoed, so the answer is never longer than 69.
ndk::OwnedAStatus SimpleNfc::getNfcChipCapability(const std::string& query,
                                                  std::string* capability) {
    *capability = "caps:" + query.substr(0, kMaxKey);
    return ok();
}

void SimpleNfc::setInitialCallback(std::shared_ptr<IOvNfcClientCallback> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    initial_ = std::move(callback);
    callback_ = initial_;
}

void SimpleNfc::reset() {
    std::shared_ptr<IOvNfcClientCallback> dropped;  // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    // This copy keeps the old callback alive through the assignment below. Being declared before
    // the lock, `dropped` is destroyed after it, so the callback's last release never runs with
    // mutex_ held.
    dropped = callback_;
    callback_ = initial_;
    props_.clear();
}

// ---- SimpleCallback ----

ndk::OwnedAStatus SimpleCallback::sendData(const std::vector<uint8_t>& data) {
    if (data.size() > kMaxPayload) return illegalArgument();
    return ok();
}

ndk::OwnedAStatus SimpleCallback::sendEvent(NfcEvent, NfcStatus) { return ok(); }

ndk::OwnedAStatus SimpleCallback::OvFetchSystemProp(const std::vector<uint8_t>& request,
                                                    std::vector<uint8_t>* response) {
    if (request.size() > kMaxPayload) return illegalArgument();
    // The answer is the request reversed: "abc" comes back as "cba".
    response->assign(request.rbegin(), request.rend());
    return ok();
}

// ---- requests ----

void sendRequest(const StubTarget& target, const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    // Picks below 0xf0 wrap round the method table, which must not be empty: with 12 methods, 13
    // gives index 1. The remaining 16 picks read a 32-bit code instead. An empty input reads as
    // zeros and calls the first method without arguments.
    const uint8_t pick = input.take<uint8_t>();
    Method method{0, Result::kNone};
    if (pick < 0xf0) {
        method = target.methods[pick % target.methods.size()];
    } else {
        method.code = input.take<uint32_t>();
        method.result = Result::kPlatform;  // no shape to expect from an arbitrary code
    }
    const uint8_t flagBits = input.take<uint8_t>();
    binder_flags_t flags = 0;
    if (flagBits & 1) flags |= FLAG_ONEWAY;
    if (flagBits & 2) flags |= FLAG_CLEAR_BUF;
    if (flagBits & 4) flags |= FLAG_PRIVATE_VENDOR;
    // These bits may include FLAG_ONEWAY, so the check after the transaction looks at `flags` and
    // not at `flagBits`.
    if (flagBits & 8) flags |= input.take<uint32_t>();

    AParcel* request = nullptr;
    // Without the prepared token the parcel starts empty, and the ops alone decide whether a token
    // is there and which.
    if (flagBits & 16) {
        request = AParcel_create();
    } else {
        require(AIBinder_prepareTransaction(target.view, &request) == STATUS_OK, "prepare");
    }
    while (!input.empty()) writeOp(input, target, request);

    AParcel* reply = nullptr;
    const binder_status_t status =
            AIBinder_transact(target.view, method.code, &request, &reply, flags);
    // This must hold for failed transactions too, as nothing here deletes the request.
    require(request == nullptr, "transact takes the request");
    require((status == STATUS_OK) == (reply != nullptr), "a reply exactly on STATUS_OK");
    if (reply != nullptr && (flags & FLAG_ONEWAY) == 0) checkReply(reply, method.result);
    AParcel_delete(reply);
}

}  // namespace orvek_fuzz
