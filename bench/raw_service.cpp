/*
 * Implements both ends of the benchmark transactions directly on the platform's C binder calls. On
 * the client side each raw function prepares a request, writes its arguments and hands it to
 * sendAndCheck, which returns the reply placed just after its status header. On the service side
 * the transact handlers read the arguments in the same order, then write an OK header and the
 * result. The two sides share no description of the layout, so a change to the order of reads or
 * writes in one must be made in the other.
 */
#include "raw_service.h"

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include "alloc_count.h"

namespace orvek_bench {

// The extern declaration in the header gives this constant external linkage; a const object at
// namespace scope would otherwise be local to its file.
const char* const kVendorPropValue = "orvek-bench-value";

// Kept out of line: inlined into the raw handler, the copy would know the value's length.
__attribute__((noinline)) void fillVendorProp(std::string* answer) { *answer = kVendorPropValue; }

bool vectorAllocator(void* vector, int32_t length, int8_t** buffer) {
    if (length < 0) return false;  // a null array is refused, as the library's allocator does
    auto* v = static_cast<std::vector<uint8_t>*>(vector);
    // Shrinking or refilling keeps the vector's capacity, so a caller that reuses one stops
    // allocating here once it has held the largest array.
    v->resize(static_cast<size_t>(length));
    *buffer = reinterpret_cast<int8_t*>(v->data());
    return true;
}

bool stringAllocator(void* string, int32_t length, char** buffer) {
    if (length < 0) return false;
    auto* s = static_cast<std::string*>(string);
    s->resize(static_cast<size_t>(length));
    *buffer = &(*s)[0];
    return true;
}

namespace {

// The user data is just the pointer given to AIBinder_new. Nothing is allocated for it, so
// onDestroy has nothing to free.
void* onCreate(void* args) { return args; }
void onDestroy(void*) {}

// The header must come first in the reply, as sendAndCheck reads it before any result. The result
// code is held in `st` so that the status object is deleted on failure too.
binder_status_t writeOkHeader(AParcel* out) {
    AStatus* ok = AStatus_newOk();
    binder_status_t st = AParcel_writeStatusHeader(out, ok);
    AStatus_delete(ok);
    return st;
}

// A read or write that fails ends the handler with its status code, which goes back to the caller
// in place of a reply.
binder_status_t nfcTransact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    switch (code) {
        case kHalNfcCtl: {
            int32_t value = 0;
            std::vector<uint8_t> data;
            binder_status_t st = AParcel_readInt32(in, &value);
            if (st != STATUS_OK) return st;
            st = AParcel_readByteArray(in, &data, vectorAllocator);
            if (st != STATUS_OK) return st;
            // The service's own work, the same as EchoNfc's: the answer is a vector of its own.
            std::vector<uint8_t> response;
            // When answerAllocQuery returns false, the reply echoes the request's bytes as a copy;
            // otherwise it carries what is in `response`.
            if (!answerAllocQuery(value, &response)) response = data;
            st = writeOkHeader(out);
            if (st != STATUS_OK) return st;
            return AParcel_writeByteArray(out, reinterpret_cast<const int8_t*>(response.data()),
                                          static_cast<int32_t>(response.size()));
        }
        case kGetVendorProp: {
            // The key is decoded but does not affect the answer; reading it is part of the
            // transaction's cost.
            std::string key;
            binder_status_t st = AParcel_readString(in, &key, stringAllocator);
            if (st != STATUS_OK) return st;
            st = writeOkHeader(out);
            if (st != STATUS_OK) return st;
            std::string value;
            fillVendorProp(&value);
            return AParcel_writeString(out, value.data(), static_cast<int32_t>(value.size()));
        }
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

binder_status_t callbackTransact(AIBinder*, transaction_code_t code, const AParcel* in,
                                 AParcel* out) {
    // Both integers are read and then dropped, and the reply is the status header alone.
    if (code != kSendEvent) return STATUS_UNKNOWN_TRANSACTION;
    int32_t event = 0;
    int32_t status = 0;
    binder_status_t st = AParcel_readInt32(in, &event);
    if (st != STATUS_OK) return st;
    st = AParcel_readInt32(in, &status);
    if (st != STATUS_OK) return st;
    return writeOkHeader(out);
}

// Sends the prepared request and reads the reply's status header; the reply is left to the
// caller when the status is OK.
AParcel* sendAndCheck(AIBinder* binder, transaction_code_t code, AParcel** request) {
    AParcel* reply = nullptr;
    // AIBinder_transact takes over the request whether it succeeds or fails, so callers must not
    // delete it after this point.
    if (AIBinder_transact(binder, code, request, &reply, FLAG_PRIVATE_VENDOR) != STATUS_OK) {
        AParcel_delete(reply);
        return nullptr;
    }
    AStatus* status = nullptr;
    // If the header cannot be read, && stops before AStatus_isOk sees a status that was never set.
    bool ok = AParcel_readStatusHeader(reply, &status) == STATUS_OK && AStatus_isOk(status);
    AStatus_delete(status);
    if (!ok) {
        AParcel_delete(reply);
        return nullptr;
    }
    return reply;
}

}  // namespace

bool rawHalNfcCtl(AIBinder* binder, int32_t value, const std::vector<uint8_t>& in,
                  std::vector<uint8_t>* out) {
    AParcel* request = nullptr;
    // The chain stops at the first failure. The request has not been sent yet, so it is still
    // owned here and must be deleted.
    if (AIBinder_prepareTransaction(binder, &request) != STATUS_OK ||
        AParcel_writeInt32(request, value) != STATUS_OK ||
        AParcel_writeByteArray(request, reinterpret_cast<const int8_t*>(in.data()),
                               static_cast<int32_t>(in.size())) != STATUS_OK) {
        AParcel_delete(request);
        return false;
    }
    AParcel* reply = sendAndCheck(binder, kHalNfcCtl, &request);
    if (reply == nullptr) return false;
    // The allocator resizes `out` to the length of the reply, replacing what an earlier call left
    // there.
    bool ok = AParcel_readByteArray(reply, out, vectorAllocator) == STATUS_OK;
    AParcel_delete(reply);
    return ok;
}

bool rawGetVendorProp(AIBinder* binder, const std::string& key, std::string* value) {
    AParcel* request = nullptr;
    if (AIBinder_prepareTransaction(binder, &request) != STATUS_OK ||
        AParcel_writeString(request, key.data(), static_cast<int32_t>(key.size())) != STATUS_OK) {
        AParcel_delete(request);
        return false;
    }
    AParcel* reply = sendAndCheck(binder, kGetVendorProp, &request);
    if (reply == nullptr) return false;
    bool ok = AParcel_readString(reply, value, stringAllocator) == STATUS_OK;
    AParcel_delete(reply);
    return ok;
}

bool rawSendEvent(AIBinder* binder, int32_t event, int32_t status) {
    AParcel* request = nullptr;
    if (AIBinder_prepareTransaction(binder, &request) != STATUS_OK ||
        AParcel_writeInt32(request, event) != STATUS_OK ||
        AParcel_writeInt32(request, status) != STATUS_OK) {
        AParcel_delete(request);
        return false;
    }
    // There is no result to read, so an OK status header is all that success requires.
    AParcel* reply = sendAndCheck(binder, kSendEvent, &request);
    if (reply == nullptr) return false;
    AParcel_delete(reply);
    return true;
}

const AIBinder_Class* rawNfcClass() {
    // A function-local static is initialized once even if several threads arrive together, so
    // service and client get the same class pointer.
    static const AIBinder_Class* cls =
            AIBinder_Class_define(kNfcDescriptor, onCreate, onDestroy, nfcTransact);
    return cls;
}

const AIBinder_Class* rawCallbackClass() {
    static const AIBinder_Class* cls =
            AIBinder_Class_define(kCallbackDescriptor, onCreate, onDestroy, callbackTransact);
    return cls;
}

}  // namespace orvek_bench
